// Reference fallback launcher: what the boot launcher starts while an update
// or a recovery is pending. It takes an update package from local media or
// from the network, has the validator check it, writes its images to the
// boot card and restarts the panel into the new system. A package that is
// refused, or one that can't be fetched, leaves the card as it was and the
// boot state pending, so the next start tries again.
//
//   fallback 1 DIR         update from the package directory DIR (USB stick, SD card)
//   fallback 1 | fallback 2  update or recovery over the network (package_url)
//   fallback factory DIR   first install on a new panel: partition the card,
//                          write the package, no restart
//
// Settings come from fallback.conf in the working directory (the boot
// launcher starts us in our own directory).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DispTextMain.h"
#include "Img_CommFunction.h"
#include "Img_SwitchStart.h"
#include "card.h"
#include "libbroken.h"
#include "owners.h"

extern char** environ;

namespace {

using fallback::Image;

// ---- settings ----

constexpr std::size_t kTextSize = 256;

struct Settings {
  char package_url[kTextSize] = "";  // where an update over the network comes from
  char validator[kTextSize] = "kvt-installer";
  char card[kTextSize] = "/dev/mmcblk0";
  char nor[kTextSize] = "/dev/mtd11";
  char work_dir[kTextSize] = "/tmp/fallback";  // a fetched package is unpacked here
};

struct SettingKey {
  const char* name;
  char (Settings::*value)[kTextSize];
};
constexpr SettingKey kSettingKeys[] = {
    {"package_url", &Settings::package_url},
    {"validator", &Settings::validator},
    {"card", &Settings::card},
    {"nor", &Settings::nor},
    {"work_dir", &Settings::work_dir},
};

// "key=value" lines; blank lines and lines starting with '#' are skipped. A
// missing file leaves the defaults; an unknown key or a value too long is an
// error, since a launcher that guesses could write the wrong device.
bool load_settings(const char* path, Settings* settings) {
  panel::UniqueFile file(std::fopen(path, "re"));
  if (!file) return errno == ENOENT;
  char line[2 * kTextSize];
  for (int number = 1; std::fgets(line, sizeof line, file.get()); ++number) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') continue;
    char* value = std::strchr(line, '=');
    const SettingKey* key = nullptr;
    if (value) {
      *value++ = '\0';
      for (const SettingKey& k : kSettingKeys)
        if (std::strcmp(k.name, line) == 0) key = &k;
    }
    if (!key || std::strlen(value) >= kTextSize) {
      std::printf("fallback: %s line %d: not a setting\n", path, number);
      return false;
    }
    std::strcpy(settings->*key->value, value);
  }
  return true;
}

// ---- screen ----

// The reason an update did not happen, one line on the screen and on stdout.
int refuse(const char* reason) {
  Img_Clear_Screen();
  Img_Disp_CenterText(1, reason);
  std::printf("fallback: %s\n", reason);
  return 1;
}

// "Preparing..." from a child process, so that it can be stopped cleanly
// before anything else draws; the progress screens' state is per process.
class PreparingScreen {
 public:
  PreparingScreen() {
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) Img_Thread_DispPreparing();
  }
  ~PreparingScreen() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

void* show_updating(void*) { Img_Thread_DispUpdating(); }

// "Updating..." turns until the panel restarts; nothing draws after it.
void start_updating_screen() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, show_updating, nullptr) == 0) pthread_detach(thread);
}

// ---- programs ----

struct Redirect {
  const char* input = nullptr;   // stdin from this file
  const char* output = nullptr;  // stdout to this file
  const char* dir = nullptr;     // working directory
};

// Runs a program found on PATH without a shell, so no path or address is
// ever read as shell words. Its exit status, or -1 when it could not run or
// was killed.
int run(const char* const argv[], const Redirect& io = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (io.input) posix_spawn_file_actions_addopen(&actions, 0, io.input, O_RDONLY, 0);
  if (io.output)
    posix_spawn_file_actions_addopen(&actions, 1, io.output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (io.dir) posix_spawn_file_actions_addchdir_np(&actions, io.dir);
  pid_t pid;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- fetching a package ----

struct Paths {
  char archive[kTextSize + 16];
  char listing[kTextSize + 16];
  char package[kTextSize + 16];  // the unpacked package
};

bool plain_name(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// An update package is a flat archive: a name with a directory in it could
// land anywhere once unpacked, so such an archive is not unpacked at all.
bool archive_is_flat(const Paths& paths) {
  const char* list[] = {"cpio", "-it", nullptr};
  if (run(list, {.input = paths.archive, .output = paths.listing}) != 0) return false;
  panel::UniqueFile file(std::fopen(paths.listing, "re"));
  if (!file) return false;
  char name[kTextSize];
  bool flat = true;
  while (flat && std::fgets(name, sizeof name, file.get())) {
    name[std::strcspn(name, "\n")] = '\0';
    flat = plain_name(name);
  }
  return flat;
}

// Removes what an earlier attempt left, flat as every package is.
void remove_package_dir(const char* dir) {
  panel::UniqueDir d(opendir(dir));
  if (!d) return;
  while (const dirent* entry = readdir(d.get()))
    if (plain_name(entry->d_name)) unlinkat(dirfd(d.get()), entry->d_name, 0);
  rmdir(dir);
}

// The package archive at package_url, unpacked: nullptr, or why not.
const char* fetch_package(const Settings& settings, Paths* paths) {
  if (settings.package_url[0] == '\0') return "Update failed: no package address set";
  std::snprintf(paths->archive, sizeof paths->archive, "%s/package.cpio", settings.work_dir);
  std::snprintf(paths->listing, sizeof paths->listing, "%s/package.list", settings.work_dir);
  std::snprintf(paths->package, sizeof paths->package, "%s/package", settings.work_dir);
  mkdir(settings.work_dir, 0700);
  remove_package_dir(paths->package);
  unlink(paths->archive);

  const char* wget[] = {"wget", "-q", "-O", paths->archive, settings.package_url, nullptr};
  if (run(wget) != 0) {
    std::printf("fallback: wget %s failed\n", settings.package_url);
    return "Update failed: package not fetched, retried at the next start";
  }
  if (!archive_is_flat(*paths)) return "Update refused: package archive not readable";
  const char* unpack[] = {"cpio", "-idm", nullptr};
  if (mkdir(paths->package, 0700) != 0 ||
      run(unpack, {.input = paths->archive, .dir = paths->package}) != 0)
    return "Update refused: package archive not readable";
  return nullptr;
}

// ---- installing a package ----

// The validator's verdict as the reason shown; nullptr when it passed.
const char* validation_failure(const Settings& settings, const char* dir) {
  const char* check[] = {settings.validator, "-t", dir, nullptr};
  switch (run(check)) {
    case 0:
      return nullptr;
    case 2:
      return "Update refused: package not for this panel (model or build)";
    case 5:
      return "Update refused: no package found";
    default:
      return "Update refused: package damaged or incomplete";
  }
}

struct ImagePath {
  Image image;
  char path[2 * kTextSize];
};
using Images = ImagePath[std::size(fallback::kImages)];

// Every image present and fitting its region before the first write: a
// package that can't be installed whole leaves the card untouched.
bool collect_images(const char* dir, Images& images) {
  for (std::size_t i = 0; i < std::size(fallback::kImages); ++i) {
    const auto& [image, name] = fallback::kImages[i];
    images[i].image = image;
    std::snprintf(images[i].path, sizeof images[i].path, "%s/%s", dir, name);
    struct stat st;
    if (stat(images[i].path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        st.st_size > fallback::room(image))
      return false;
  }
  return true;
}

bool write_images(const Images& images) {
  for (const ImagePath& image : images) {
    std::printf("fallback: writing %s\n", std::strrchr(image.path, '/') + 1);
    if (!fallback::write_image(image.image, image.path)) return false;
  }
  return true;
}

// What stands between an install source (empty: the network) and images
// ready to write: nullptr, or the reason shown.
const char* prepare(const Settings& settings, const char* source, Paths* paths, Images& images) {
  const char* dir = source;
  if (dir[0] == '\0') {
    if (const char* reason = fetch_package(settings, paths)) return reason;
    dir = paths->package;
  }
  if (const char* reason = validation_failure(settings, dir)) return reason;
  if (!collect_images(dir, images)) return "Update refused: package images missing";
  std::printf("fallback: package %s accepted\n", dir);
  return nullptr;
}

int update(const Settings& settings, const char* source) {
  Paths paths;
  Images images;
  const char* reason;
  {
    PreparingScreen preparing;
    reason = prepare(settings, source, &paths, images);
  }
  if (reason) return refuse(reason);

  start_updating_screen();
  if (!write_images(images)) {
    std::printf("fallback: update failed while writing, retried at the next start\n");
    return 1;
  }
  // Only a complete card ends the update: a cut before this line leaves the
  // flag pending, and the next start writes everything again.
  if (Set_BrokenFlag(BROKEN_NONE, nullptr) != 0) {
    std::printf("fallback: boot state not written, retried at the next start\n");
    return 1;
  }
  std::printf("fallback: update installed, restarting\n");
  std::fflush(stdout);
  Img_Disp_TargetReset(0);
}

// A new panel's card: partition table and card header first, then the
// package as an update would write it.
int factory_install(const Settings& settings, const char* dir) {
  Paths paths;
  Images images;
  if (const char* reason = prepare(settings, dir, &paths, images)) return refuse(reason);
  if (Img_Erase_Storage() != 0 || !write_images(images) ||
      Set_BrokenFlag(BROKEN_NONE, nullptr) != 0) {
    std::printf("fallback: factory install failed\n");
    return 1;
  }
  std::printf("fallback: factory install of %s done\n", dir);
  return 0;
}

int usage() {
  std::fputs("usage: fallback 1 [DIR] | fallback 2 | fallback factory DIR\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return usage();
  Settings settings;
  if (!load_settings("fallback.conf", &settings)) return 1;
  fallback::bind_storage(settings.card, settings.nor);

  const char* mode = argv[1];
  const char* source = argc > 2 ? argv[2] : "";
  if (std::strcmp(mode, "factory") == 0)
    return source[0] != '\0' ? factory_install(settings, source) : usage();
  if (std::strcmp(mode, "1") != 0 && std::strcmp(mode, "2") != 0) return usage();
  // Mode 1 with an install source: a package on local media. Otherwise (mode
  // 2 never has one) the package comes over the network that the boot
  // launcher has restored.
  return update(settings, std::strcmp(mode, "1") == 0 ? source : "");
}
