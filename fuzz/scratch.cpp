#include "scratch.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "owners.h"

namespace {

std::string g_dir;

int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

void remove_scratch() {
  if (!g_dir.empty()) nftw(g_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& fuzz::scratch_dir() {
  if (!g_dir.empty()) return g_dir;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  std::string pattern = std::string(cwd) + "/fuzz-scratch-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  g_dir = pattern;
  std::atexit(remove_scratch);
  return g_dir;
}

void fuzz::write_file(const std::string& path, const void* data, std::size_t size) {
  // Overwritten in place and cut to size afterwards: a file truncated to
  // nothing and written again is flushed to the disk at its close (ext4),
  // which would make each run wait for the disk.
  panel::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) std::abort();
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd.get(), bytes + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) std::abort();
}
