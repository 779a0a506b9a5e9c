// Compatibility of a package description with this panel: the panel's model
// must be listed and the package build must not be older than the installed.
#ifndef KVT_COMPATIBILITY_H
#define KVT_COMPATIBILITY_H

#include "resources.h"

#include <cstddef>

namespace kvt {

inline constexpr std::size_t kMaxDescriptionSize = 1048576;
inline constexpr const char* kBuildReleasePath = "/usr/lib/build-release";

// Opens a file for reading that must be a regular one (links followed).
// Anything else fails with EIO without ever waiting on it: a FIFO or a
// device on a package medium or in place of the build record must not hang
// the check. Other failures leave the open's errno.
UniqueFile open_regular_file(const char* path) noexcept;

// Reads and parses a sw-description file. 0, or 1 with errno set (the open's
// error, or EIO when it is not a regular file, too large, unreadable or not
// JSON).
int read_description(const char* path, JsonDoc& doc) noexcept;

// Model name of a panel identity; "unknown" for anything not in the table.
const char* panel_model_name(int platform_id, int lcd_type, int brand) noexcept;

// Model name of the panel the program runs on (three hardware reads).
const char* this_panel_model_name() noexcept;

using ModelNameSource = const char* (*)();

// The check with its inputs explicit: the model is asked for only after the
// description has been read. 0 pass, 1 unusable, 2 not for this panel; errno
// tells why.
int check_compatibility(const char* description_path, ModelNameSource model_name,
                        const char* build_release_path) noexcept;

// The same check on a description already read and parsed.
int check_compatibility(json_object* description, ModelNameSource model_name,
                        const char* build_release_path) noexcept;

}  // namespace kvt

// 0 when the package suits this panel; 1 or 2 with errno set otherwise.
int check_package_compatibility(const char* path) noexcept;

#endif
