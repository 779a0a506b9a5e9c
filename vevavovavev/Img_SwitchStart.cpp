#include "Img_SwitchStart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Img_CommFunction.h"
#include "Img_OS_Wrapper.h"
#include "libbroken.h"
#include "libnetconfig.h"

namespace {

// The boot information record read at start-up, and the route command built
// from it; both live for the whole run.
BootInfoRecord g_boot_info;
char g_route_cmd[64];

// Link settings for a stored link mode; unknown modes mean auto-negotiation.
netconfig_phyconfig link_settings(std::uint32_t linkmode) {
  switch (linkmode) {
    case 1: return {0, 1, 1};
    case 2: return {0, 1, 0};
    case 3: return {0, 0, 1};
    case 4: return {0, 0, 0};
    default: return {1, 0, 0};
  }
}

enum class Restore { Done, Skipped, Stop };

// Brings one interface back to the settings kept for the pending update.
Restore restore_interface(const IfaceEntry& entry, int n) {
  netconfig_address address{};
  if (entry.dhcp & 1u) {
    address = {1, 0, 0};
  } else if (entry.address != 0) {
    address = {0, entry.address, entry.netmask};
  } else {
    return Restore::Skipped;
  }

  char up[32];
  std::snprintf(up, sizeof up, "ifconfig eth%d up", n);
  std::system(up);
  if (netconfig_set_address(&address, n) != 0) return Restore::Stop;

  if (entry.gateway != 0) {
    in_addr gw{entry.gateway};
    std::snprintf(g_route_cmd, sizeof g_route_cmd, "route add default gw %s eth%d", inet_ntoa(gw), n);
    std::system(g_route_cmd);
  }
  const netconfig_phyconfig phy = link_settings(entry.linkmode);
  netconfig_set_phyconfig(&phy, n);
  return Restore::Done;
}

void restore_network(const BootInfoRecord& record) {
  for (int n = 0; n < 2; ++n) {
    if (restore_interface(record.eth[n], n) == Restore::Stop) return;
  }
}

}  // namespace

extern "C" int Img_Broken_Check(std::int32_t* indicator, char* source) {
  std::uint32_t flag = 0;
  if (Get_BrokenFlag(&flag, &g_boot_info) != 0) return -1;
  if (flag != BROKEN_RECOVERY && flag != BROKEN_LOCAL_UPDATE) return static_cast<int>(flag);

  Img_InstallDriverLAN();
  Img_InstallDriverEXSD();
  Img_InstallDriverUSBstorage();
  restore_network(g_boot_info);
  Img_Clear_UpdateInfo();

  // A stored source with no end inside its field is damaged; it is dropped
  // rather than cut, so the fallback launcher starts without one.
  if (!std::memchr(g_boot_info.source, 0, sizeof g_boot_info.source)) {
    std::memset(g_boot_info.source, 0, sizeof g_boot_info.source);
  }
  Set_BrokenFlag(static_cast<std::int32_t>(flag), &g_boot_info);

  if (flag == BROKEN_RECOVERY) {
    *indicator = 0;
    source[0] = '\0';
    return 1;
  }
  *indicator = 1;
  std::memcpy(source, g_boot_info.source, sizeof g_boot_info.source);
  return 2;
}

extern "C" int Img_InstallDriverSRAM(void) {
  std::system("modprobe spi_sram");
  return 0;
}

extern "C" int Img_InstallDriverLAN(void) { return 0; }

extern "C" int Img_InstallDriverEXSD(void) { return 0; }

extern "C" int Img_InstallDriverUSBstorage(void) {
  static constexpr const char* kCommands[] = {
      "modprobe ehci-hcd",  "modprobe ehci-omap",       "modprobe ohci-hcd",
      "modprobe usb-storage", "/etc/init.d/autofs start", "test -d /misc/usb",
  };
  for (const char* cmd : kCommands) std::system(cmd);
  return 0;
}

extern "C" void Img_Disp_TargetReset(std::int32_t hardware) {
  if (hardware) {
    std::system("modprobe tessel_reset");
    const int fd = open(RESET_DEVICE, O_RDWR);
    if (fd >= 0) {
      ioctl(fd, RESET_IOC_RESET, 0);
      close(fd);
      std::system("modprobe -r tessel_reset");
    }
  } else {
    std::system("reboot");
  }
  // The board goes down underneath us.
  for (;;) pause();
}
