// Emulated Ethernet link settings for the sandbox's eth0..eth2.
//
// The ports are veth interfaces, whose driver neither keeps a link mode nor
// accepts ETHTOOL_SSET. The interposer hands every socket ioctl to
// panelsim_net_ioctl(); SIOCETHTOOL GSET, SSET and GLINK on eth0..eth2 are
// answered here from $PANELSIM_STATE/ethtool/ethN, a one-line text file
//   autoneg=1 speed=100 duplex=1 advertising=0x2f
// (missing file or key: these defaults). Everything else goes to the kernel.
//
// Test knobs in $PANELSIM_STATE/config, re-read on every request:
//   ETHTOOL_ETHn_LINK=0          GLINK reports no link on ethn
//   ETHTOOL_ETHn_FAIL=sset,...   the listed requests (gset, sset, glink) fail
//                                with EIO and log "fault: ethtool ethn sset"
//
// No negotiation is modelled: GSET returns the settings last written. GLINK
// reports a link only while the interface is up, as a PHY that is powered
// down with its interface would.
#include "panelsim_hooks.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// The kernel record is the same on armhf and x86_64; keep it that way.
static_assert(sizeof(ethtool_cmd) == 44);
static_assert(offsetof(ethtool_cmd, advertising) == 8);
static_assert(offsetof(ethtool_cmd, speed) == 12);
static_assert(offsetof(ethtool_cmd, duplex) == 14);
static_assert(offsetof(ethtool_cmd, autoneg) == 18);
static_assert(offsetof(ethtool_cmd, speed_hi) == 28);
static_assert(sizeof(ethtool_value) == 8);

namespace {

constexpr int kPorts = 3;

struct LinkMode {
  unsigned autoneg;
  unsigned speed;  // Mbit/s
  unsigned duplex;
  unsigned advertising;
};

constexpr LinkMode kDefaultMode{AUTONEG_ENABLE, SPEED_100, DUPLEX_FULL, 0x2f};

// A 10/100/1000 copper PHY.
constexpr uint32_t kSupported = SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full |
                                SUPPORTED_100baseT_Half | SUPPORTED_100baseT_Full |
                                SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full |
                                SUPPORTED_Autoneg | SUPPORTED_TP | SUPPORTED_MII;

enum class Request { gset, sset, glink };

constexpr const char* request_name(Request r) {
  switch (r) {
    case Request::gset:
      return "gset";
    case Request::sset:
      return "sset";
    case Request::glink:
      return "glink";
  }
  return "?";
}

// "eth0".."eth2" give 0..2; anything else -1.
int port_of(const char* name) {
  if (std::strncmp(name, "eth", 3) != 0 || name[3] < '0' || name[3] >= '0' + kPorts ||
      name[4] != '\0')
    return -1;
  return name[3] - '0';
}

bool mode_path(char* buf, std::size_t size, const char* dir, int port) {
  int n = std::snprintf(buf, size, "%s/ethtool/eth%d", dir, port);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// Parses "key=value" tokens; values may be decimal or 0x-hex.
LinkMode parse_mode(char* text) {
  LinkMode mode = kDefaultMode;
  for (char *save = nullptr, *tok = strtok_r(text, " \t\r\n", &save); tok;
       tok = strtok_r(nullptr, " \t\r\n", &save)) {
    char* eq = std::strchr(tok, '=');
    if (!eq) continue;
    *eq = '\0';
    unsigned value = static_cast<unsigned>(std::strtoul(eq + 1, nullptr, 0));
    if (!std::strcmp(tok, "autoneg"))
      mode.autoneg = value;
    else if (!std::strcmp(tok, "speed"))
      mode.speed = value;
    else if (!std::strcmp(tok, "duplex"))
      mode.duplex = value;
    else if (!std::strcmp(tok, "advertising"))
      mode.advertising = value;
  }
  return mode;
}

LinkMode load_mode(const char* dir, int port) {
  char path[512];
  char text[256] = {};
  if (!mode_path(path, sizeof path, dir, port)) return kDefaultMode;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kDefaultMode;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return kDefaultMode;
  return parse_mode(text);
}

// Written to a private file and renamed, so a concurrent reader sees the old
// or the new line, never a mix.
bool store_mode(const char* dir, int port, const LinkMode& mode) {
  char path[512], tmp[560], line[128];
  if (!mode_path(path, sizeof path, dir, port)) return false;
  std::snprintf(tmp, sizeof tmp, "%s/ethtool", dir);
  mkdir(tmp, 0755);
  std::snprintf(tmp, sizeof tmp, "%s.%ld", path, static_cast<long>(getpid()));
  int len = std::snprintf(line, sizeof line, "autoneg=%u speed=%u duplex=%u advertising=0x%x\n",
                          mode.autoneg, mode.speed, mode.duplex, mode.advertising);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, line, static_cast<std::size_t>(len)) == len;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp, path) == 0) return true;
  unlink(tmp);
  return false;
}

bool config_flag(int port, const char* what, char* buf, std::size_t size) {
  char key[48];
  std::snprintf(key, sizeof key, "ETHTOOL_ETH%d_%s", port, what);
  return panelsim_config_get(key, buf, size) != 0;
}

bool link_configured_up(int port) {
  char value[16];
  return !config_flag(port, "LINK", value, sizeof value) || std::strtol(value, nullptr, 0) != 0;
}

bool injected_failure(int port, Request r) {
  char list[128];
  if (!config_flag(port, "FAIL", list, sizeof list)) return false;
  for (char *save = nullptr, *tok = strtok_r(list, ", \t", &save); tok;
       tok = strtok_r(nullptr, ", \t", &save))
    if (!std::strcmp(tok, request_name(r))) return true;
  return false;
}

// The interface flags straight from the kernel (not through the interposer):
// this also gives the kernel's error for a missing interface or a descriptor
// that is no socket.
int kernel_flags(int fd, const char* name, int* flags) {
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name, IFNAMSIZ - 1);  // name holds IFNAMSIZ + 1 bytes
  if (syscall(SYS_ioctl, fd, SIOCGIFFLAGS, &ifr) != 0) return -1;
  *flags = ifr.ifr_flags;
  return 0;
}

void fill_cmd(ethtool_cmd* cmd, const LinkMode& mode, bool link) {
  std::memset(cmd, 0, sizeof *cmd);
  cmd->cmd = ETHTOOL_GSET;
  cmd->supported = kSupported;
  cmd->advertising = mode.advertising;
  ethtool_cmd_speed_set(cmd, mode.speed);
  cmd->duplex = static_cast<uint8_t>(mode.duplex);
  cmd->port = PORT_TP;
  cmd->phy_address = 0;
  cmd->transceiver = XCVR_INTERNAL;
  cmd->autoneg = static_cast<uint8_t>(mode.autoneg);
  cmd->lp_advertising = (mode.autoneg == AUTONEG_ENABLE && link) ? mode.advertising : 0;
}

bool valid_mode(const LinkMode& m) {
  bool speed_ok = m.speed == SPEED_10 || m.speed == SPEED_100 || m.speed == SPEED_1000;
  bool duplex_ok = m.duplex == DUPLEX_HALF || m.duplex == DUPLEX_FULL;
  bool autoneg_ok = m.autoneg == AUTONEG_DISABLE || m.autoneg == AUTONEG_ENABLE;
  return speed_ok && duplex_ok && autoneg_ok;
}

int fail(int err) {
  errno = err;
  return -1;
}

int do_gset(const char* dir, int port, void* data, bool link) {
  panelsim_log("ethtool: eth%d gset", port);
  if (injected_failure(port, Request::gset)) {
    panelsim_log("fault: ethtool eth%d gset", port);
    return fail(EIO);
  }
  fill_cmd(static_cast<ethtool_cmd*>(data), load_mode(dir, port), link);
  return 0;
}

int do_sset(const char* dir, int port, const void* data) {
  const auto* cmd = static_cast<const ethtool_cmd*>(data);
  LinkMode mode{cmd->autoneg, ethtool_cmd_speed(cmd), cmd->duplex, cmd->advertising};
  panelsim_log("ethtool: eth%d sset autoneg=%u speed=%u duplex=%u advertising=0x%x", port,
               mode.autoneg, mode.speed, mode.duplex, mode.advertising);
  if (injected_failure(port, Request::sset)) {
    panelsim_log("fault: ethtool eth%d sset", port);
    return fail(EIO);
  }
  if (!valid_mode(mode)) return fail(EINVAL);
  return store_mode(dir, port, mode) ? 0 : fail(EIO);
}

int do_glink(int port, void* data, bool link) {
  panelsim_log("ethtool: eth%d glink", port);
  if (injected_failure(port, Request::glink)) {
    panelsim_log("fault: ethtool eth%d glink", port);
    return fail(EIO);
  }
  auto* value = static_cast<ethtool_value*>(data);
  value->data = link ? 1 : 0;
  return 0;
}

}  // namespace

extern "C" int panelsim_net_ioctl(int fd, unsigned long req, void* arg, int* result) {
  if (req != SIOCETHTOOL || !arg) return 0;
  const char* dir = panelsim_state_dir();
  if (!dir) return 0;
  const auto* ifr = static_cast<const ifreq*>(arg);
  char name[IFNAMSIZ + 1] = {};
  std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
  int port = port_of(name);
  void* data = ifr->ifr_data;
  if (port < 0 || !data) return 0;

  uint32_t command;
  std::memcpy(&command, data, sizeof command);
  if (command != ETHTOOL_GSET && command != ETHTOOL_SSET && command != ETHTOOL_GLINK) return 0;

  int flags = 0;
  if (kernel_flags(fd, name, &flags) != 0) {
    *result = -1;  // errno from the kernel
    return 1;
  }
  bool link = (flags & IFF_UP) && link_configured_up(port);
  switch (command) {
    case ETHTOOL_GSET:
      *result = do_gset(dir, port, data, link);
      break;
    case ETHTOOL_SSET:
      *result = do_sset(dir, port, data);
      break;
    default:
      *result = do_glink(port, data, link);
      break;
  }
  return 1;
}
