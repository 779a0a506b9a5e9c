// Validity of an unpacked package directory: compatible description, every
// listed file present with the right digest, nothing unlisted.
#ifndef KVT_IMAGE_DIRECTORY_H
#define KVT_IMAGE_DIRECTORY_H

#include "compatibility.h"
#include "digest_check.h"
#include "resources.h"

#include <json-c/json.h>

#include <cstddef>
#include <string_view>

namespace kvt {

inline constexpr std::size_t kPathBufferSize = 256;

// Longest directory for which "DIR/sw-description" fits in 255 characters.
inline constexpr std::size_t kMaxDirLength = 240;

// A listed name that stays inside the package directory: relative, no ".."
// component, no control character, not empty.
bool safe_listed_name(const char* name, std::size_t length) noexcept;

inline constexpr std::size_t kSha256TextLength = 64;

// Exactly 64 hexadecimal digits, of either case.
bool is_sha256_text(const char* digest) noexcept;

// True when path holds a character that cannot go into a check line.
bool has_control_character(const char* text) noexcept;

// The names a directory entry may have to count as listed, sorted for
// lookup: every "file" string whole, and for "./NAME" also NAME.
class ListedNames {
 public:
  explicit ListedNames(json_object* files) noexcept;
  ListedNames(const ListedNames&) = delete;
  ListedNames& operator=(const ListedNames&) = delete;
  bool usable() const noexcept { return usable_; }
  bool contains(std::string_view name) const noexcept;

 private:
  void add(std::string_view name) noexcept { names_[used_++] = name; }

  std::size_t count_;
  HeapArray<std::string_view> names_;
  std::size_t used_ = 0;
  bool usable_ = false;
};

// The directory check with its outside parts given: the panel's model
// name, the installed build's record and the digest checker.
int check_image_directory(const char* dir, ModelNameSource model_name,
                          const char* build_release_path, const DigestSink& digests) noexcept;

}  // namespace kvt

// 0 when some entry's "file" equals name or "./" followed by name, else 1.
// Names are compared whole.
int is_listed_in_files(const kvt::ListedNames& files, const char* name) noexcept;

// 0 when the directory is a complete and correct package for this panel;
// 1 or 2 with errno set otherwise.
int check_image_directory(const char* dir) noexcept;

#endif
