// The validator's directory check on a fuzzed sw-description, in a package
// directory that holds the hostile kinds of entry: a FIFO, links to a device,
// to a file outside and to a file inside, a subdirectory. The panel's model
// is fixed and the digest checker is a stand-in that asserts what reaches it:
// a regular file of the package, never through a link, with a digest of 64
// lower-case hexadecimal digits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_directory.h"
#include "scratch.h"

namespace {

std::string g_package;
std::string g_description;
std::string g_build_release;

const char* panel_model() { return "QRVXP3100TM"; }

bool lower_hex(const char* digest) {
  if (std::strlen(digest) != kvt::kSha256TextLength) return false;
  for (const char* c = digest; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

void checker_add(void*, const char* path, const char* digest, std::uint64_t) noexcept {
  if (std::strncmp(path, g_package.c_str(), g_package.size()) != 0 || path[g_package.size()] != '/')
    std::abort();
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
  // No component below the package directory may be a link either.
  std::string part(path);
  while (part.size() > g_package.size()) {
    if (lstat(part.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) std::abort();
    part.resize(part.rfind('/'));
  }
  if (!lower_hex(digest)) std::abort();
}

int checker_finish(void*) noexcept { return 0; }

void make(const std::string& name, const char* content) {
  fuzz::write_file(g_package + "/" + name, content, std::strlen(content));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& scratch = fuzz::scratch_dir();
  g_package = scratch + "/package";
  g_description = g_package + "/sw-description";
  g_build_release = scratch + "/build-release";
  fuzz::write_file(scratch + "/outside.img", "outside", 7);
  if (mkdir(g_package.c_str(), 0755) != 0 || mkdir((g_package + "/sub").c_str(), 0755) != 0)
    std::abort();
  make("a.img", "AAAA");
  make("b.img", "BBBB");
  make("sub/c.img", "CCCC");
  make("sw-description.sig", "signature");
  if (mkfifo((g_package + "/pipe").c_str(), 0644) != 0 ||
      symlink("/dev/zero", (g_package + "/zero").c_str()) != 0 ||
      symlink("../outside.img", (g_package + "/outside").c_str()) != 0 ||
      symlink("a.img", (g_package + "/alias.img").c_str()) != 0 ||
      symlink("..", (g_package + "/up").c_str()) != 0)
    std::abort();
  const char release[] = "BUILD = \"1.2.0-5\";\n";
  fuzz::write_file(g_build_release, release, sizeof release - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(g_description, data, size);
  const kvt::DigestSink checker{nullptr, checker_add, checker_finish};
  const int rc =
      kvt::check_image_directory(g_package.c_str(), panel_model, g_build_release.c_str(), checker);
  if (rc < 0 || rc > 2) std::abort();
  return 0;
}
