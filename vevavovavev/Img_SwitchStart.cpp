#include "Img_SwitchStart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "DispTextMain.h"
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
    case 1:
      return {0, 1, 1};
    case 2:
      return {0, 1, 0};
    case 3:
      return {0, 0, 1};
    case 4:
      return {0, 0, 0};
    default:
      return {1, 0, 0};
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
    std::snprintf(g_route_cmd, sizeof g_route_cmd, "route add default gw %s eth%d", inet_ntoa(gw),
                  n);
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
      "modprobe ehci-hcd",    "modprobe ehci-omap",       "modprobe ohci-hcd",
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

// ---- image switch procedure ----

namespace {

// The boot information record that a switch writes, and the buffer its shell
// commands are built in.
BootInfoRecord g_switch_record;
char g_switch_cmd[64];

// --- network settings text ---

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kMaxValueLength = 15;

enum class Field { Address, Netmask, Gateway, Autoneg, Speed, Duplex, Dhcp };

struct Key {
  std::string_view name;
  Field field;
};

constexpr std::array<std::string_view, 2> kSections = {"[Ethernet1]", "[Ethernet2]"};
constexpr std::array<Key, 7> kKeys = {{
    {"IPAddress=", Field::Address},
    {"SubnetMask=", Field::Netmask},
    {"DefaultGateway=", Field::Gateway},
    {"AutoNegotiation=", Field::Autoneg},
    {"LinkSpeed=", Field::Speed},
    {"DuplexSetting=", Field::Duplex},
    {"DHCPClient=", Field::Dhcp},
}};

char* text_field(SwitchIfaceSettings& iface, Field field) {
  switch (field) {
    case Field::Address:
      return iface.address;
    case Field::Netmask:
      return iface.netmask;
    case Field::Gateway:
      return iface.gateway;
    default:
      return nullptr;
  }
}

char* char_field(SwitchIfaceSettings& iface, Field field) {
  switch (field) {
    case Field::Autoneg:
      return &iface.autoneg;
    case Field::Speed:
      return &iface.speed;
    case Field::Duplex:
      return &iface.duplex;
    case Field::Dhcp:
      return &iface.dhcp;
    default:
      return nullptr;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes the value that starts at p for one key; returns the position behind
// what was taken. Text values end before a carriage return or after 15
// characters; the others are the one character after "=".
std::size_t take_value(std::string_view text, std::size_t p, SwitchIfaceSettings& iface,
                       Field field) {
  if (char* out = text_field(iface, field)) {
    std::size_t n = 0;
    while (p < text.size() && text[p] != '\r' && n < kMaxValueLength) out[n++] = text[p++];
    // Editors and hand-written texts leave blanks before the line end; they
    // would make a good address unusable and drop the interface's entry.
    while (n > 0 && is_blank(out[n - 1])) --n;
    out[n] = '\0';
    return p;
  }
  if (p < text.size()) *char_field(iface, field) = text[p++];
  return p;
}

// Reads what a line starting at p says; returns where its value ends (or p
// when the line carries nothing known).
std::size_t parse_line_start(std::string_view text, std::size_t p, SwitchSettings& settings,
                             int& current) {
  const std::string_view line = text.substr(p);
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    if (line.starts_with(kSections[i])) {
      current = static_cast<int>(i);
      return p + kSections[i].size();
    }
  }
  for (const Key& key : kKeys) {
    if (line.starts_with(key.name))
      return take_value(text, p + key.name.size(), settings.eth[current], key.field);
  }
  return p;
}

// --- turning texts into settings ---

// A dotted-quad address that is set: valid for inet_pton and not 0.0.0.0.
// Anything else never reaches a command or a record word.
std::optional<std::uint32_t> address_word(const char* text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text, &addr) != 1 || addr.s_addr == 0) return std::nullopt;
  return addr.s_addr;
}

// A netmask must also be one the kernel takes: leading ones, at least one.
std::optional<std::uint32_t> netmask_word(const char* text) {
  const auto word = address_word(text);
  if (!word) return std::nullopt;
  const std::uint32_t host_bits = ~ntohl(*word);
  if ((host_bits & (host_bits + 1)) != 0) return std::nullopt;
  return word;
}

// The netmask that "ifconfig ethN ADDRESS" gives an address (its class).
std::uint32_t default_netmask(std::uint32_t address) {
  const std::uint32_t first = ntohl(address) >> 24;
  if (first < 128) return htonl(0xFF000000);
  if (first < 192) return htonl(0xFFFF0000);
  if (first < 224) return htonl(0xFFFFFF00);
  return htonl(0xFFFFFFFF);
}

bool is_binary(char c) { return c == '0' || c == '1'; }

// Link mode code kept for the next start.
std::uint32_t link_mode(const SwitchIfaceSettings& iface) {
  if (iface.autoneg != '0' || !is_binary(iface.speed) || !is_binary(iface.duplex)) return 0;
  if (iface.speed == '1') return iface.duplex == '1' ? 1 : 2;
  return iface.duplex == '1' ? 3 : 4;
}

// Link settings applied at once for a network update.
netconfig_phyconfig link_now(const SwitchIfaceSettings& iface) {
  if (iface.autoneg != '0') return {1, 0, 0};
  return {0, iface.speed == '1' ? 1 : 0, iface.duplex == '1' ? 1 : 0};
}

IfaceEntry iface_entry(const SwitchIfaceSettings& iface) {
  IfaceEntry entry{};
  const auto address = address_word(iface.address);
  const bool dhcp = iface.dhcp == '1';
  if (!address && !dhcp) return entry;  // interface not configured

  entry.dhcp = dhcp ? 1u : 0u;
  if (address) {
    entry.address = *address;
    entry.netmask = netmask_word(iface.netmask).value_or(default_netmask(*address));
  }
  entry.gateway = address_word(iface.gateway).value_or(0);
  entry.linkmode = link_mode(iface);
  return entry;
}

// --- start modes ---

enum StartMode : std::int32_t { START_LAN = 0, START_EXSD = 1, START_USB = 2 };

struct MediumPlan {
  int (*prepare)(void);
  const char* mount_point;  // nullptr: no install source
  std::int32_t flag;
};

MediumPlan medium_plan(std::int32_t mode) {
  switch (mode) {
    case START_LAN:
      return {Img_InstallDriverLAN, nullptr, BROKEN_RECOVERY};
    case START_EXSD:
      return {Img_InstallDriverEXSD, "/misc/exsd", BROKEN_LOCAL_UPDATE};
    case START_USB:
      return {Img_InstallDriverUSBstorage, "/misc/usb", BROKEN_LOCAL_UPDATE};
    default:
      return {nullptr, nullptr, BROKEN_NONE};
  }
}

// Network update: the interfaces with an address take it at once, so the
// fallback launcher can be reached before the next start as well.
void apply_network_now(const SwitchSettings& settings) {
  for (int n = 0; n < 2; ++n) {
    const SwitchIfaceSettings& iface = settings.eth[n];
    if (!address_word(iface.address)) continue;
    // Only validated dotted quads get here, so every command fits the buffer.
    std::snprintf(g_switch_cmd, sizeof g_switch_cmd, "ifconfig eth%d %s", n, iface.address);
    std::system(g_switch_cmd);
    // Without a usable netmask the address keeps the one ifconfig gives it.
    if (netmask_word(iface.netmask)) {
      std::snprintf(g_switch_cmd, sizeof g_switch_cmd, "ifconfig eth%d netmask %s", n,
                    iface.netmask);
      std::system(g_switch_cmd);
    }
    if (address_word(iface.gateway)) {
      std::snprintf(g_switch_cmd, sizeof g_switch_cmd, "route add default gw %s eth%d",
                    iface.gateway, n);
      std::system(g_switch_cmd);
    }
    const netconfig_phyconfig phy = link_now(iface);
    netconfig_set_phyconfig(&phy, n);
  }
}

// Failures drop the request, so that it is not tried again at every call.
int drop_request() {
  Img_Clear_UpdateInfo();
  return -1;
}

}  // namespace

extern "C" void Img_Parse_NetworkText(const char* text, std::size_t size,
                                      SwitchSettings* settings) {
  if (!settings) return;
  *settings = {};
  if (!text) return;
  const std::string_view all(text, strnlen(text, size));
  int current = 0;
  std::size_t p = 0;
  while (p < all.size()) {
    p = parse_line_start(all, p, *settings, current);
    const std::size_t end = all.find(kLineEnd, p);
    if (end == std::string_view::npos) break;
    p = end + kLineEnd.size();
  }
}

extern "C" int Img_Build_SwitchRecord(const SwitchSettings* settings, std::int32_t mode,
                                      const char* path, BootInfoRecord* record) {
  if (!settings || !record) return -1;
  *record = {};
  const MediumPlan plan = medium_plan(mode);
  // An unknown start mode keeps nothing for the next start.
  if (plan.flag == BROKEN_NONE) return BROKEN_NONE;
  for (int n = 0; n < 2; ++n) record->eth[n] = iface_entry(settings->eth[n]);
  if (plan.mount_point) {
    // The path has at most 255 characters, so the source always fits.
    std::snprintf(record->source, sizeof record->source, "%s%s", plan.mount_point,
                  path ? path : "");
  }
  return static_cast<int>(plan.flag);
}

extern "C" int Img_Format_Storage(void) { return 0; }

extern "C" int Img_Switch_Check(void) {
  std::int32_t mode = 0;
  std::array<char, START_INFO_PATH_SIZE> path{};
  return Img_LoadStartInfo(&mode, path.data()) == 0 ? 1 : 0;
}

extern "C" int Img_Switch_Start(std::int32_t* mode, char* path) {
  if (!mode || !path) return -1;

  std::int32_t start_mode = 0;
  std::array<char, START_INFO_PATH_SIZE> update_path{};
  if (Img_LoadStartInfo(&start_mode, update_path.data()) != 0) return drop_request();
  *mode = start_mode;
  std::memcpy(path, update_path.data(), update_path.size());

  std::array<char, NETWORK_CONFIG_TEXT_SIZE> text{};
  if (Img_LoadNetworkConfig(text.data()) != 0) return drop_request();
  SwitchSettings settings{};
  Img_Parse_NetworkText(text.data(), text.size(), &settings);

  const MediumPlan plan = medium_plan(start_mode);
  if (plan.prepare) plan.prepare();
  Img_Format_Storage();
  if (start_mode == START_LAN) apply_network_now(settings);

  const int flag =
      Img_Build_SwitchRecord(&settings, start_mode, update_path.data(), &g_switch_record);
  // A boot state that could not be written must not be reported as prepared.
  if (Set_BrokenFlag(flag, &g_switch_record) != 0) return drop_request();
  Img_Clear_UpdateInfo();
  return start_mode == START_LAN ? 1 : 2;
}

// ---- progress screens ----

namespace {

// Four frames of equal length: each lands on the same cells and its opaque
// cells erase the previous spinner character.
[[noreturn]] void spin(std::int32_t scale, const std::array<const char*, 4>& frames) {
  Img_Disp_ClearScreen();
  for (;;) {
    for (const char* frame : frames) {
      Img_Disp_CenterText(scale, frame);
      usleep(250000);
    }
  }
}

}  // namespace

extern "C" int Img_Clear_Screen(void) {
  Img_Disp_ClearScreen();
  return 0;
}

extern "C" void Img_Thread_DispUpdating(void) {
  spin(2, {"Updating... |", "Updating... /", "Updating... -", "Updating... \\"});
}

extern "C" void Img_Thread_DispPreparing(void) {
  spin(1, {"Preparing... |", "Preparing... /", "Preparing... -", "Preparing... \\"});
}
