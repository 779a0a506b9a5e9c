#include "image_directory.h"

#include "compatibility.h"
#include "digest_check.h"
#include "resources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace kvt;

namespace {

struct Failure {
  int result = 0;
  int error = 0;
};

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7F; }

// The text of a "file" value and its length; nullptr when it has none.
const char* name_text(json_object* file, std::size_t& length) noexcept {
  const char* name = json_object_get_string(file);
  if (!name) return nullptr;
  // A string with an embedded NUL is longer than its C form.
  length = json_object_is_type(file, json_type_string)
               ? static_cast<std::size_t>(json_object_get_string_len(file))
               : std::strlen(name);
  return name;
}

// One listed file, ready for its digest check.
struct ListedFile {
  char path[kPathBufferSize];
  char digest[kSha256TextLength + 1];
  uint64_t weight;
};

// Where a listed name leads, looked at without following any symbolic link
// and without opening the file itself: the directory is reached as given
// (automounted media are reached through a link), every component below it
// must be a real directory and the last one a regular file. A missing
// component leaves ENOENT; a link, a FIFO, a device or a directory is EIO.
Failure examine_listed_file(const char* dir, const char* name, struct stat& st) noexcept {
  UniqueFd at(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return {1, errno};
  const std::string_view text(name);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part =
        text.substr(start, slash == std::string_view::npos ? text.size() - start : slash - start);
    char component[kPathBufferSize];
    if (part.size() >= sizeof component) return {1, ENOBUFS};
    part.copy(component, part.size());
    component[part.size()] = '\0';
    const bool last = slash == std::string_view::npos;
    if (part.empty()) {
      if (last) return {1, EIO};  // a name ending in "/" names a directory
      start = slash + 1;
      continue;
    }
    if (fstatat(at.get(), component, &st, AT_SYMLINK_NOFOLLOW) != 0) return {1, errno};
    if (last) return S_ISREG(st.st_mode) ? Failure{} : Failure{1, EIO};
    if (!S_ISDIR(st.st_mode)) return {1, EIO};
    UniqueFd next(openat(at.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return {1, EIO};
    at = std::move(next);
    start = slash + 1;
  }
}

// Checks one "files" entry and, when it is usable, prepares its digest check.
Failure prepare_file(const char* dir, json_object* entry, ListedFile& out) noexcept {
  json_object* file = nullptr;
  json_object* sum = nullptr;
  if (!json_object_object_get_ex(entry, "file", &file) ||
      !json_object_object_get_ex(entry, "sha256", &sum))
    return {1, ENOKEY};
  std::size_t name_length = 0;
  const char* name = name_text(file, name_length);
  if (!name) return {1, ENOBUFS};
  if (!safe_listed_name(name, name_length)) return {1, EIO};
  const int n = std::snprintf(out.path, sizeof out.path, "%s/%s", dir, name);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof out.path) return {1, ENOBUFS};
  if (has_control_character(out.path)) return {1, EIO};
  // Whether the file is there comes before whether its digest is well
  // formed; nothing but a regular file of the package ever reaches the
  // checker, which would wait on a FIFO or read a device without end.
  struct stat st {};
  if (const Failure f = examine_listed_file(dir, name, st); f.result != 0) return f;
  if (access(out.path, R_OK) != 0) return {1, errno};
  const char* digest = json_object_get_string(sum);
  if (!digest || !is_sha256_text(digest)) return {1, EIO};
  // The checker compares digests as text; hexadecimal knows no case.
  std::transform(digest, digest + kSha256TextLength, out.digest, [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  out.digest[kSha256TextLength] = '\0';
  out.weight = kPerFileWeight + static_cast<uint64_t>(st.st_size);
  return {};
}

// Digest stage: entries go to the checkers in list order up to the first one
// that cannot be checked; that one's failure counts only when the digests of
// those before it match, so the earliest failing entry decides.
Failure feed_listed_files(const char* dir, json_object* files, const DigestSink& digests) noexcept {
  const std::size_t n = json_object_array_length(files);
  for (std::size_t i = 0; i < n; ++i) {
    ListedFile file;
    const Failure f = prepare_file(dir, json_object_array_get_idx(files, i), file);
    if (f.result != 0) return f;
    digests.add(digests.context, file.path, file.digest, file.weight);
  }
  return {};
}

bool skipped_entry(const char* name) noexcept {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
         std::strcmp(name, "sw-description") == 0 || std::strcmp(name, "sw-description.sig") == 0;
}

// Walk stage: nothing but the description, its signature and listed files.
Failure check_nothing_unlisted(const char* dir, json_object* files) noexcept {
  UniqueDir stream(opendir(dir));
  if (!stream.get()) return {1, EIO};
  const ListedNames listed(files);
  if (!listed.usable()) return {1, EIO};
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream.get());
    if (!entry) break;
    if (skipped_entry(entry->d_name)) continue;
    if (is_listed_in_files(listed, entry->d_name) != 0) return {1, EIO};
  }
  // A directory that cannot be read to its end is not known to be clean.
  if (errno != 0) return {1, EIO};
  return {};
}

}  // namespace

bool kvt::safe_listed_name(const char* name, std::size_t length) noexcept {
  if (length == 0 || std::strlen(name) != length || name[0] == '/') return false;
  const std::string_view text(name, length);
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return is_control(static_cast<unsigned char>(c)); }))
    return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (text.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool kvt::is_sha256_text(const char* digest) noexcept {
  const std::string_view text(digest);
  return text.size() == kSha256TextLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool kvt::has_control_character(const char* text) noexcept {
  for (; *text; ++text)
    if (is_control(static_cast<unsigned char>(*text))) return true;
  return false;
}

kvt::ListedNames::ListedNames(json_object* files) noexcept
    : count_(json_object_array_length(files)), names_(2 * count_) {
  if (!names_.ok(2 * count_)) return;
  for (std::size_t i = 0; i < count_; ++i) {
    json_object* file = nullptr;
    if (!json_object_object_get_ex(json_object_array_get_idx(files, i), "file", &file)) continue;
    std::size_t length = 0;
    const char* name = name_text(file, length);
    if (!name) continue;
    add(std::string_view(name, length));
    if (length > 2 && name[0] == '.' && name[1] == '/') add(std::string_view(name + 2, length - 2));
  }
  std::sort(names_.data(), names_.data() + used_);
  usable_ = true;
}

bool kvt::ListedNames::contains(std::string_view name) const noexcept {
  return std::binary_search(names_.data(), names_.data() + used_, name);
}

int is_listed_in_files(const ListedNames& files, const char* name) noexcept {
  return files.contains(name) ? 0 : 1;
}

int kvt::check_image_directory(const char* dir, ModelNameSource model_name,
                               const char* build_release_path, const DigestSink& digests) noexcept {
  // Never look for the description of a cut-off directory name.
  if (std::strlen(dir) > kMaxDirLength) {
    errno = ENAMETOOLONG;
    return 1;
  }
  char description[kPathBufferSize];
  std::snprintf(description, sizeof description, "%s/sw-description", dir);

  // One read and parse serves both stages: a description of a megabyte
  // costs milliseconds to parse, and the results are those of two reads.
  JsonDoc doc;
  if (const int rc = read_description(description, doc); rc != 0) return rc;
  if (const int rc = check_compatibility(doc.get(), model_name, build_release_path); rc != 0)
    return rc;
  json_object* build = nullptr;
  json_object* models = nullptr;
  json_object* files = nullptr;
  if (!json_object_object_get_ex(doc.get(), "build", &build) ||
      !json_object_object_get_ex(doc.get(), "models", &models) ||
      !json_object_object_get_ex(doc.get(), "files", &files)) {
    errno = ENOKEY;
    return 1;
  }
  if (!json_object_is_type(files, json_type_array) ||
      !json_object_is_type(models, json_type_array) || json_object_array_length(models) == 0) {
    errno = EIO;
    return 1;
  }
  // The walk runs while the checkers hash; its verdict counts only after
  // theirs, as the stages come one after the other.
  const Failure listed = feed_listed_files(dir, files, digests);
  const Failure walk = listed.result == 0 ? check_nothing_unlisted(dir, files) : Failure{};
  if (const int rc = digests.finish(digests.context); rc != 0) return rc;
  for (const Failure& f : {listed, walk}) {
    if (f.result != 0) {
      errno = f.error;
      return f.result;
    }
  }
  return 0;
}

int check_image_directory(const char* dir) noexcept {
  DigestFeeder feeder(digest_workers());
  return check_image_directory(dir, this_panel_model_name, kBuildReleasePath, feeder.sink());
}
