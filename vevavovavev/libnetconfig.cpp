#include "libnetconfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "owners.h"

namespace {

constexpr int kLastIface = 2;
constexpr int kAllIfaces = 3;

bool valid_iface(int n) { return n >= 0 && n <= kLastIface; }

// The datagram socket that carries the interface requests of one call.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  bool ok() const { return fd_.valid(); }
  int request(unsigned long code, ifreq* ifr) const { return ioctl(fd_.get(), code, ifr); }

 private:
  panel::UniqueFd fd_;
};

ifreq iface_request(int n) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, 15, "eth%d", n);
  return ifr;
}

// Formats a shell command into a fixed buffer (cut at its end) and runs it.
template <std::size_t Size>
int run(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

template <std::size_t Size>
int run(const char* fmt, ...) {
  char cmd[Size];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(cmd, sizeof cmd, fmt, ap);
  va_end(ap);
  return std::system(cmd);
}

constexpr std::size_t kCommandSize = 256;
constexpr std::size_t kArpingSize = 128;

int set_inet(const Socket& sock, int n, unsigned long code, std::uint32_t value) {
  ifreq ifr = iface_request(n);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = value;
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return sock.request(code, &ifr) < 0 ? -1 : 0;
}

int set_fixed_address(const netconfig_address& settings, int n) {
  dhcp_stop(n);
  in_addr addr{settings.address};
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, dotted, sizeof dotted);

  // Another host answering the probe keeps the address off this interface;
  // the conflict is reported through the status file only.
  if (run<kArpingSize>("arping -q -D -c 1 -I eth%d %s", n, dotted) != 0) {
    duplicate_set_status(1, n);
    return 0;
  }
  duplicate_set_status(0, n);

  Socket sock;
  if (!sock.ok()) return -1;
  if (set_inet(sock, n, SIOCSIFADDR, settings.address) != 0) return -1;
  if (set_inet(sock, n, SIOCSIFNETMASK, settings.netmask) != 0) return -1;
  // Announced once the interface holds the address: arping can only send
  // from an address that is already configured.
  run<kArpingSize>("arping -q -U -c 1 -I eth%d %s", n, dotted);
  return 0;
}

// A status file is held for an open, a write and a close, so a lock that
// stays the same lock for this long belongs to a process that died.
constexpr int kStaleLockSeconds = 10;

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

extern "C" {

int exclusive_lock(const char* path) {
  // The same directory (inode and change time) seen for the whole wait is
  // stale; a lock that others take and release in turn never is.
  struct stat seen {};
  bool watching = false;
  double since = 0;
  for (;;) {
    if (mkdir(path, 0777) == 0) return 1;
    if (errno != EEXIST) return -1;
    struct stat now {};
    if (stat(path, &now) != 0) continue;  // released meanwhile
    if (!watching || now.st_ino != seen.st_ino || now.st_ctime != seen.st_ctime) {
      seen = now;
      since = monotonic_seconds();
      watching = true;
    } else if (monotonic_seconds() - since >= kStaleLockSeconds) {
      rmdir(path);
      watching = false;
      continue;
    }
    sleep(1);
  }
}

int duplicate_set_status(int state, int n) {
  if ((state != 0 && state != 1) || !valid_iface(n)) return -1;
  char lock[64], file[64];
  std::snprintf(lock, sizeof lock, "/var/lock/eth%d-status.lock", n);
  std::snprintf(file, sizeof file, "/var/lock/eth%d-status", n);
  if (exclusive_lock(lock) != 1) return -1;
  const int fd = open(file, O_RDWR | O_CREAT, 0777);
  if (fd >= 0) {
    const char* text = state ? "NG" : "OK";
    const ssize_t written = write(fd, text, 3);
    close(fd);
    rmdir(lock);
    return written == 3 ? 0 : -1;
  }
  rmdir(lock);
  return -1;
}

int dhcp_start(int n) {
  if (!valid_iface(n)) return -1;
  return run<kCommandSize>(
      "udhcpc -i eth%d -b -p /var/run/udhcpc%d.pid -s /usr/share/udhcpc/default%d.script", n, n, n);
}

int dhcp_stop(int n) {
  if (valid_iface(n)) return run<kCommandSize>("/usr/libexec/libnetconfig.sh udhcpc eth%d", n);
  if (n == kAllIfaces) return run<kCommandSize>("/usr/libexec/libnetconfig.sh udhcpc eth");
  return -1;
}

int dhcp_exist(int n) {
  char pidfile[64];
  std::snprintf(pidfile, sizeof pidfile, "/var/run/udhcpc%d.pid", n);
  return access(pidfile, F_OK) == 0 ? 1 : 0;
}

int netconfig_is_enabled(int n) {
  if (!valid_iface(n)) return -1;
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = iface_request(n);
  if (sock.request(SIOCGIFFLAGS, &ifr) < 0) return -1;
  return (ifr.ifr_flags & IFF_UP) ? 1 : 0;
}

int netconfig_set_address(const netconfig_address* settings, int n) {
  if (!settings || !valid_iface(n)) return -1;
  const int enabled = netconfig_is_enabled(n);
  if (enabled != 1) return enabled;
  switch (settings->mode) {
    case 1:
      if (!dhcp_exist(n)) dhcp_start(n);
      return 0;
    case 0:
      return set_fixed_address(*settings, n);
    default:
      return -1;
  }
}

int netconfig_set_phyconfig(const netconfig_phyconfig* settings, int n) {
  if (!settings || !valid_iface(n)) return -1;
  const netconfig_phyconfig& s = *settings;
  // Out-of-range values are refused before anything is read or written.
  if ((s.autoneg != 0 && s.autoneg != 1) || (s.speed != 0 && s.speed != 1) ||
      (s.duplex != 0 && s.duplex != 1))
    return -1;

  Socket sock;
  if (!sock.ok()) return -1;
  ethtool_cmd cmd{};
  ifreq ifr = iface_request(n);
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  cmd.cmd = ETHTOOL_GSET;
  if (sock.request(SIOCETHTOOL, &ifr) < 0) return -1;

  cmd.autoneg = static_cast<std::uint8_t>(s.autoneg);
  if (s.autoneg) cmd.advertising |= 0x3f;  // 10/100/1000, half and full
  cmd.speed = s.speed ? 100 : 10;
  cmd.duplex = static_cast<std::uint8_t>(s.duplex);
  cmd.cmd = ETHTOOL_SSET;
  return sock.request(SIOCETHTOOL, &ifr) < 0 ? -1 : 0;
}

}  // extern "C"
