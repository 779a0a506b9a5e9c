#include "DEZeravudOroz.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Img_SwitchStart.h"
#include "libbroken.h"

namespace {

constexpr char kRuntimeDir[] = "/mnt/system/bin";
constexpr char kRuntimeTest[] = "test -f /mnt/system/bin/PanelRuntimeStarter";
constexpr char kRuntimeStart[] = "/mnt/system/bin/PanelRuntimeStarter &";

constexpr int kStatusNoArgument = -1;
constexpr int kStatusRecovery = 3;
constexpr int kStatusLocalUpdate = 4;
constexpr int kStatusRetry = 5;

// Process-wide buffers of the run.
std::array<char, 256> g_program;    // "./name" form of the fallback launcher
std::array<char, 256> g_directory;  // directory of the fallback launcher
std::array<char, 300> g_source;     // install source
std::array<char, 512> g_command;    // shell command being built

void load_start_modules() {
  static constexpr const char* kModules[] = {
      "modprobe ehci-hcd", "modprobe ehci-omap", "modprobe ohci-hcd",
      "modprobe evdev",    "modprobe spi_sram",  "modprobe tessel_reset",
  };
  for (const char* cmd : kModules) std::system(cmd);
}

// Splits the launcher path into "./name" and its directory. A path that
// does not fit the buffers is refused whole: a cut-off path is never run.
bool split_fallback_path(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const int name_len = slash ? std::snprintf(g_program.data(), g_program.size(), ".%s", slash)
                             : std::snprintf(g_program.data(), g_program.size(), "%s", path);
  const int dir_len = slash ? static_cast<int>(slash - path) : static_cast<int>(std::strlen(path));
  if (name_len < 0 || static_cast<std::size_t>(name_len) >= g_program.size() ||
      static_cast<std::size_t>(dir_len) >= g_directory.size()) {
    g_program[0] = g_directory[0] = '\0';
    return false;
  }
  std::memcpy(g_directory.data(), path, dir_len);
  g_directory[dir_len] = '\0';
  return true;
}

// "%s %d %s &" with the launcher name, its mode and the install source.
bool build_fallback_command(int mode, const char* source) {
  char name[2 * 256 + 8];
  char src[2 * 300 + 8];
  if (!shell_word(g_program.data(), name, sizeof name) || !shell_word(source, src, sizeof src))
    return false;
  const int len = std::snprintf(g_command.data(), g_command.size(), "%s %d %s &", name, mode, src);
  return len >= 0 && static_cast<std::size_t>(len) < g_command.size();
}

// Starts the fallback launcher in the background. An install source that
// can't be passed whole is dropped: the launcher then starts as for a
// recovery, never with a shortened path.
void start_fallback(int mode, const char* source) {
  if (!build_fallback_command(mode, source) && !build_fallback_command(mode, "")) return;
  std::system(g_command.data());
}

// A failed change of directory is not an error: the command then runs where
// we are, as it always has.
void change_dir(const char* dir) {
  if (chdir(dir) != 0) return;
}

bool runtime_present() {
  change_dir(kRuntimeDir);
  return std::system(kRuntimeTest) == 0;
}

// Ordinary start: mark the start unconfirmed, then hand over to the runtime.
// Without its launcher the panel is reset after a pause.
int start_runtime(int status) {
  Set_BrokenFlag(BROKEN_UNCONFIRMED, nullptr);
  if (runtime_present()) {
    std::system(kRuntimeStart);
    return status;
  }
  sleep(5);
  Img_Disp_TargetReset(1);
}

// The last start was not confirmed: give the runtime one more try, and leave
// flag 1 so that a second failure ends in the fallback launcher.
int retry_runtime() {
  change_dir(g_directory.data());
  Set_BrokenFlag(BROKEN_RECOVERY, nullptr);
  if (runtime_present()) {
    std::system(kRuntimeStart);
  } else {
    change_dir(g_directory.data());
    start_fallback(2, "");
  }
  return kStatusRetry;
}

int start_pending_update(int decision, int indicator) {
  change_dir(g_directory.data());
  if (indicator == 0) start_fallback(1, "");
  if (indicator == 1) start_fallback(1, g_source.data());
  return decision == 1 ? kStatusRecovery : kStatusLocalUpdate;
}

}  // namespace

int main(int argc, char** argv) {
  load_start_modules();

  if (argc < 2 || !split_fallback_path(argv[1])) return start_runtime(kStatusNoArgument);
  if (Img_InstallDriverSRAM() < 0) return start_runtime(kStatusNoArgument);

  std::int32_t indicator = 0;
  switch (const int decision = Img_Broken_Check(&indicator, g_source.data())) {
    case 1:
    case 2:
      return start_pending_update(decision, indicator);
    case 3:
      return retry_runtime();
    default:
      return start_runtime(0);
  }
}
