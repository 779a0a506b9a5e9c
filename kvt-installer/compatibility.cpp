#include "compatibility.h"

#include "build_version.h"

#include <libhwkit.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvt;

namespace {

// Size of an open stream, or -1 when it cannot be found.
long stream_size(std::FILE* f) noexcept {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool model_listed(json_object* models, const char* model) noexcept {
  const std::size_t n = json_object_array_length(models);
  for (std::size_t i = 0; i < n; ++i) {
    const char* entry = json_object_get_string(json_object_array_get_idx(models, i));
    if (entry && std::strcmp(entry, model) == 0) return true;
  }
  return false;
}

// Owned, modifiable copy of a C string.
class StrCopy {
 public:
  explicit StrCopy(const char* s) noexcept : p_(strdup(s)) {}
  StrCopy(const StrCopy&) = delete;
  StrCopy& operator=(const StrCopy&) = delete;
  ~StrCopy() { std::free(p_); }
  char* get() const noexcept { return p_; }

 private:
  char* p_;
};

}  // namespace

UniqueFile kvt::open_regular_file(const char* path) noexcept {
  // Look before opening, so that no device is opened at all; then check
  // what was opened, in case the name changed in between.
  struct stat st {};
  if (stat(path, &st) != 0) return UniqueFile();
  if (!S_ISREG(st.st_mode)) {
    errno = EIO;
    return UniqueFile();
  }
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return UniqueFile();
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EIO;
    return UniqueFile();
  }
  UniqueFile file(fdopen(fd.get(), "r"));
  if (file.get()) fd.release();
  return file;
}

int kvt::read_description(const char* path, JsonDoc& doc) noexcept {
  UniqueFile file = open_regular_file(path);
  if (!file.get()) return 1;
  const long size = stream_size(file.get());
  // Unsigned on purpose: a failed size query counts as too large.
  if (static_cast<unsigned long>(size) > kMaxDescriptionSize) {
    errno = EIO;
    return 1;
  }
  HeapArray<char> text(static_cast<std::size_t>(size) + 1);
  if (!text.ok(1)) {
    errno = EIO;
    return 1;
  }
  // A short read is not an error; the text simply ends earlier.
  const std::size_t got = std::fread(text.data(), 1, static_cast<std::size_t>(size), file.get());
  text[got] = '\0';
  doc.reset(json_tokener_parse(text.data()));
  if (!doc.get()) {
    errno = EIO;
    return 1;
  }
  return 0;
}

const char* kvt::panel_model_name(int platform_id, int lcd_type, int brand) noexcept {
  if (platform_id == 12 && brand == 4) {
    if (lcd_type == 1) return "QRVXP3100TM";
    if (lcd_type == 2) return "QRVXP3300TM";
  }
  return "unknown";
}

const char* kvt::this_panel_model_name() noexcept {
  const int platform = vDrvHWINFO_GetPlatformID();
  const int lcd = vDrvHWINFO_GetLCDType();
  const int brand = vDrvHWINFO_Getbrand();
  return panel_model_name(platform, lcd, brand);
}

int kvt::check_compatibility(json_object* description, ModelNameSource model_name,
                             const char* build_release_path) noexcept {
  const int saved_errno = errno;
  const char* model = model_name();

  json_object* models = nullptr;
  if (!json_object_object_get_ex(description, "models", &models)) {
    errno = ENOKEY;
    return 2;
  }
  // A "models" that is not a list (null included) cannot list this panel.
  if (!json_object_is_type(models, json_type_array) || !model_listed(models, model)) {
    errno = EIO;
    return 2;
  }

  json_object* build = nullptr;
  if (!json_object_object_get_ex(description, "build", &build)) {
    errno = ENOKEY;
    return 1;
  }

  Config cfg;
  UniqueFile release = open_regular_file(build_release_path);
  if (!release.get() || config_read(cfg.get(), release.get()) != CONFIG_TRUE) {
    errno = EIO;
    return 1;
  }
  // Without a string "BUILD" the installed build is unknown: the panel's
  // build record is unusable, like an unreadable one.
  const char* installed = nullptr;
  if (config_lookup_string(cfg.get(), "BUILD", &installed) != CONFIG_TRUE || !installed) {
    errno = EIO;
    return 1;
  }
  // A null "build" has no version to compare: an unusable build.
  const char* package = json_object_get_string(build);
  if (!package) {
    errno = EIO;
    return 2;
  }

  StrCopy p(package);
  StrCopy i(installed);
  if (!p.get() || !i.get()) {
    errno = EIO;
    return 1;
  }
  if (!build_accepted(p.get(), i.get())) {
    errno = EIO;
    return 2;
  }
  errno = saved_errno;
  return 0;
}

int kvt::check_compatibility(const char* description_path, ModelNameSource model_name,
                             const char* build_release_path) noexcept {
  const int saved_errno = errno;
  JsonDoc doc;
  if (const int rc = read_description(description_path, doc); rc != 0) return rc;
  const int rc = check_compatibility(doc.get(), model_name, build_release_path);
  if (rc == 0) errno = saved_errno;  // a pass leaves errno as it was
  return rc;
}

int check_package_compatibility(const char* path) noexcept {
  return check_compatibility(path, this_panel_model_name, kBuildReleasePath);
}
