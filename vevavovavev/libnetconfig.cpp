#include "libnetconfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

}  // namespace

// ---- status locks

namespace {

// How long a lock directory without a holder's record, or anything else at
// a lock path, may stay unchanged before a waiter acts on it.
constexpr int kUnknownLockSeconds = 10;
constexpr char kOwnerRecord[] = "owner";

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Who holds a lock: the process id and its start time in clock ticks since
// boot, so a recycled process id does not pass for the holder.
struct Holder {
  long pid = 0;
  unsigned long long start = 0;
  bool operator==(const Holder&) const = default;
};

// Reads state and start time from /proc/<pid>/stat. Opened relative to /proc
// so that an emulator serving its own view of /proc/self is bypassed: a
// waiter reads the same file of the holder that the holder read of itself.
bool process_stat(long pid, char* state, unsigned long long* start) {
  panel::UniqueFd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return false;
  char name[32];
  std::snprintf(name, sizeof name, "%ld/stat", pid);
  panel::UniqueFd fd(openat(proc.get(), name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[1024];
  const ssize_t got = read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return false;
  buf[got] = '\0';
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return false;
  // state is field 3, start time field 22.
  unsigned long long value = 0;
  if (std::sscanf(
          p + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          state, &value) != 2)
    return false;
  *start = value;
  return true;
}

Holder self_holder() {
  Holder self{static_cast<long>(getpid()), 0};
  char state = 0;
  process_stat(self.pid, &state, &self.start);
  return self;
}

bool holder_alive(const Holder& h) {
  char state = 0;
  unsigned long long start = 0;
  if (!process_stat(h.pid, &state, &start)) return kill(static_cast<pid_t>(h.pid), 0) == 0;
  return state != 'Z' && state != 'X' && (h.start == 0 || h.start == start);
}

// What a waiter finds at a lock path.
enum class Found { Nothing, Live, Dead, Unknown, Foreign };

struct Seen {
  Found what = Found::Nothing;
  Holder holder;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool read_record(int dir, Holder* h) {
  panel::UniqueFd fd(openat(dir, kOwnerRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[64];
  const ssize_t got = read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return false;
  buf[got] = '\0';
  return std::sscanf(buf, "%ld %llu", &h->pid, &h->start) == 2 && h->pid > 0;
}

// A lock directory holds nothing (a lock in the plain directory protocol, or
// one whose holder died before recording itself) or exactly its holder's
// record; anything else at the path is not a lock.
Seen look_at(const char* path) {
  Seen seen;
  struct stat st {};
  if (lstat(path, &st) != 0) return seen;
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.what = Found::Foreign;
  if (!S_ISDIR(st.st_mode)) return seen;
  panel::UniqueDir dir(opendir(path));
  if (!dir) return seen;
  int entries = 0;
  bool record = false;
  while (const dirent* e = readdir(dir.get())) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    ++entries;
    record = record || !std::strcmp(e->d_name, kOwnerRecord);
  }
  if (entries == 0) {
    seen.what = Found::Unknown;
  } else if (entries == 1 && record) {
    seen.what = read_record(dirfd(dir.get()), &seen.holder)
                    ? (holder_alive(seen.holder) ? Found::Live : Found::Dead)
                    : Found::Unknown;
  }
  return seen;
}

// Serialises this library's steps on the locks of one directory (taking,
// breaking, releasing), so that a waiter acts on exactly what it looked at.
// An advisory lock on the directory itself: the kernel drops it with its
// holder, so it can never be left behind.
class DirGuard {
 public:
  explicit DirGuard(const char* path) {
    char parent[PATH_MAX];
    std::snprintf(parent, sizeof parent, "%s", path);
    char* slash = std::strrchr(parent, '/');
    if (!slash)
      std::snprintf(parent, sizeof parent, ".");
    else if (slash == parent)
      slash[1] = '\0';
    else
      *slash = '\0';
    fd_.reset(open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (fd_.valid() && flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fd_.reset();
    }
  }
  bool ok() const { return fd_.valid(); }

 private:
  panel::UniqueFd fd_;  // closing it releases the guard
};

// Removes a lock directory in one atomic step: renamed to a name of its own
// first, so the path is free at once and a half-removed lock never sits there.
bool remove_lock(const char* path) {
  static unsigned counter = 0;
  char aside[PATH_MAX];
  std::snprintf(aside, sizeof aside, "%s.gone.%ld.%u", path, static_cast<long>(getpid()),
                ++counter);
  if (rename(path, aside) != 0) return false;
  char record[PATH_MAX + 8];
  std::snprintf(record, sizeof record, "%s/%s", aside, kOwnerRecord);
  unlink(record);
  rmdir(aside);
  return true;
}

bool create_lock(const char* path) {
  if (mkdir(path, 0777) != 0) return false;
  const Holder self = self_holder();
  char record[PATH_MAX + 8];
  std::snprintf(record, sizeof record, "%s/%s", path, kOwnerRecord);
  panel::UniqueFd fd(open(record, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  char text[64];
  const int len = std::snprintf(text, sizeof text, "%ld %llu\n", self.pid, self.start);
  if (fd.valid() && write(fd.get(), text, static_cast<std::size_t>(len)) == len) return true;
  fd.reset();
  unlink(record);
  rmdir(path);
  return false;
}

enum class Step { Held, Wait, Again, Fail };

// One look at the lock under the guard, and what follows from it. `since`
// is when the unknown object now at the path was first seen.
Step try_lock(const char* path, Seen* watched, double* since) {
  DirGuard guard(path);
  if (!guard.ok()) return Step::Fail;
  const Seen now = look_at(path);
  switch (now.what) {
    case Found::Nothing:
      if (create_lock(path)) return Step::Held;
      return errno == EEXIST ? Step::Again : Step::Fail;
    case Found::Dead:
      return remove_lock(path) ? Step::Again : Step::Fail;
    case Found::Live:
      *watched = now;
      return Step::Wait;
    case Found::Unknown:
    case Found::Foreign:
      break;
  }
  if (now.what != watched->what || now.dev != watched->dev || now.ino != watched->ino) {
    *watched = now;
    *since = monotonic_seconds();
    return Step::Wait;
  }
  if (monotonic_seconds() - *since < kUnknownLockSeconds) return Step::Wait;
  if (now.what == Found::Foreign) return Step::Fail;
  return remove_lock(path) ? Step::Again : Step::Fail;
}

// Opens a status file: never through a symbolic link, and only a regular
// file (a FIFO would block the reader while it holds the lock).
panel::UniqueFd open_status(const char* file, int flags) {
  panel::UniqueFd fd(open(file, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0777));
  struct stat st {};
  if (fd.valid() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

int status_read(const char* lock, const char* file, char* buf, std::size_t size) {
  if (exclusive_lock(lock) != 1) return -1;
  int result = kStatusMissing;
  if (panel::UniqueFd fd = open_status(file, O_RDWR); fd.valid()) {
    const ssize_t got = read(fd.get(), buf, size);
    result = got < 0 ? -1 : static_cast<int>(got);
  }
  exclusive_unlock(lock);
  return result;
}

int status_write(const char* lock, const char* file, const char* text, std::size_t size) {
  if (exclusive_lock(lock) != 1) return -1;
  int result = -1;
  if (panel::UniqueFd fd = open_status(file, O_RDWR | O_CREAT); fd.valid()) {
    result = write(fd.get(), text, size) == static_cast<ssize_t>(size) ? 0 : -1;
  }
  exclusive_unlock(lock);
  return result;
}

extern "C" {

int exclusive_lock(const char* path) {
  if (!path) return -1;
  Seen watched;
  double since = 0;
  for (;;) {
    switch (try_lock(path, &watched, &since)) {
      case Step::Held:
        return 1;
      case Step::Fail:
        return -1;
      case Step::Again:
        continue;
      case Step::Wait:
        sleep(1);
        continue;
    }
  }
}

int exclusive_unlock(const char* path) {
  if (!path) return -1;
  DirGuard guard(path);
  if (!guard.ok()) return -1;
  const Seen now = look_at(path);
  if (now.what != Found::Live || !(now.holder == self_holder())) return -1;
  return remove_lock(path) ? 0 : -1;
}

}  // extern "C"

bool shell_word(const char* value, char* out, std::size_t size) {
  auto literal = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/._-+,:@%", c) != nullptr;
  };
  bool plain = true;
  for (const char* p = value; *p; ++p) plain = plain && literal(*p);
  std::size_t n = 0;
  auto put = [&](const char* s) {
    for (; *s; ++s) {
      if (n + 1 >= size) return false;
      out[n++] = *s;
    }
    return true;
  };
  bool ok = true;
  if (plain) {
    ok = put(value);
  } else {
    ok = put("'");
    for (const char* p = value; ok && *p; ++p) {
      const char one[2] = {*p, '\0'};
      ok = *p == '\'' ? put("'\\''") : put(one);
    }
    ok = ok && put("'");
  }
  if (size) out[ok ? n : 0] = '\0';
  return ok;
}

extern "C" {

int duplicate_set_status(int state, int n) {
  if ((state != 0 && state != 1) || !valid_iface(n)) return -1;
  char lock[64], file[64];
  std::snprintf(lock, sizeof lock, "/var/lock/eth%d-status.lock", n);
  std::snprintf(file, sizeof file, "/var/lock/eth%d-status", n);
  return status_write(lock, file, state ? "NG" : "OK", 3);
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

// ---- interface control and queries

namespace {

constexpr char kResolvConf[] = "/var/run/resolv.conf";
constexpr std::size_t kResolvReadSize = 1024;
constexpr char kFixedDnsMarker[] = "# fixed DNS";

// Reads the flags of ethN, lets `change` edit them and writes them back.
template <class Change>
int change_flags(int n, Change change) {
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = iface_request(n);
  if (sock.request(SIOCGIFFLAGS, &ifr) < 0) return -1;
  change(ifr.ifr_flags);
  return sock.request(SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

// Issues one ethtool command on ethN with `record` as its argument.
int ethtool(int n, void* record) {
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = iface_request(n);
  ifr.ifr_data = static_cast<char*>(record);
  return sock.request(SIOCETHTOOL, &ifr) < 0 ? -1 : 0;
}

int get_inet(const Socket& sock, int n, unsigned long code, std::uint32_t* value) {
  ifreq ifr = iface_request(n);
  if (sock.request(code, &ifr) < 0) return -1;
  sockaddr_in sin{};
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  *value = sin.sin_addr.s_addr;
  return 0;
}

// Whether the name server file holds the fixed-name-server marker within its
// first bytes, whatever they are (no line ends, NUL bytes, long tokens).
bool resolv_conf_fixed() {
  panel::UniqueFd fd(open(kResolvConf, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[kResolvReadSize];
  std::size_t have = 0;
  while (have < sizeof buf) {
    const ssize_t got = read(fd.get(), buf + have, sizeof buf - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  return memmem(buf, have, kFixedDnsMarker, sizeof kFixedDnsMarker - 1) != nullptr;
}

// A time client text as one shell word: shell-literal texts as they are, so
// that host names and numbers give the command as it always was; an empty
// text is quoted too, so that it keeps its place on the command line.
bool ntp_word(const char* text, char* out, std::size_t size) {
  if (*text == '\0') return std::snprintf(out, size, "''") < static_cast<int>(size);
  return shell_word(text, out, size);
}

}  // namespace

extern "C" {

int duplicate_get_status(int n) {
  if (!valid_iface(n)) return -1;
  char lock[64], file[64], text[3];
  std::snprintf(lock, sizeof lock, "/var/lock/eth%d-status.lock", n);
  std::snprintf(file, sizeof file, "/var/lock/eth%d-status", n);
  const int got = status_read(lock, file, text, sizeof text);
  if (got == kStatusMissing) return 0;
  if (got < 2) return -1;
  if (std::memcmp(text, "OK", 2) == 0) return 0;
  if (std::memcmp(text, "NG", 2) == 0) return 1;
  return -1;
}

int dhcp_start_with_fixed_dns(int n) {
  if (!valid_iface(n)) return -1;
  return run<kCommandSize>(
      "udhcpc -i eth%d -b -p /var/run/udhcpc%d.pid -s /usr/share/udhcpc/fixed_dns%d.script", n, n,
      n);
}

int dhcp_exist_with_fixed_dns(int n) {
  if (n < 0 || n > kAllIfaces) return -1;
  if (n != kAllIfaces && !dhcp_exist(n)) return 0;
  return resolv_conf_fixed() ? 1 : 0;
}

int ifplugd_stop(int n) {
  if (!valid_iface(n)) return -1;
  return run<kCommandSize>("/usr/libexec/libnetconfig.sh ifplugd eth%d", n);
}

int netconfig_enable(int n) {
  if (!valid_iface(n)) return -1;
  ifplugd_stop(n);
  duplicate_set_status(0, n);
  if (change_flags(n, [](short& flags) { flags |= IFF_UP | IFF_RUNNING; }) != 0) return -1;
  run<kCommandSize>("ifplugd -i eth%d -m ethtool -r /etc/ifplugd/ifplugd%d.action", n, n);
  return 0;
}

int netconfig_disable(int n) {
  if (!valid_iface(n)) return -1;
  // The monitor goes first: while it runs it brings a downed interface back
  // up, and it does so once more as it ends.
  ifplugd_stop(n);
  return change_flags(n, [](short& flags) { flags &= ~IFF_UP; });
}

int netconfig_renew(int n) {
  if (!valid_iface(n)) return -1;
  const int enabled = netconfig_is_enabled(n);
  if (enabled != 1) return enabled;
  if (!dhcp_exist(n)) return 0;
  const bool fixed_dns = dhcp_exist_with_fixed_dns(n) == 1;
  dhcp_stop(n);
  if (fixed_dns) {
    dhcp_start_with_fixed_dns(n);
  } else {
    dhcp_start(n);
  }
  return 0;
}

int netconfig_get_address(netconfig_address* settings, int n) {
  if (!settings || !valid_iface(n)) return -1;
  *settings = {};
  const int enabled = netconfig_is_enabled(n);
  if (enabled != 1) return enabled;
  settings->mode = dhcp_exist(n);
  Socket sock;
  if (!sock.ok()) return -1;
  if (get_inet(sock, n, SIOCGIFADDR, &settings->address) != 0) return -1;
  if (get_inet(sock, n, SIOCGIFNETMASK, &settings->netmask) != 0) return -1;
  return 0;
}

int netconfig_get_macaddress(unsigned char* mac, int n) {
  if (!mac || !valid_iface(n)) return -1;
  std::memset(mac, 0, 6);
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = iface_request(n);
  if (sock.request(SIOCGIFHWADDR, &ifr) < 0) return -1;
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

int netconfig_get_phyconfig(netconfig_phyconfig* settings, int n) {
  if (!settings || !valid_iface(n)) return -1;
  *settings = {-1, -1, -1};
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  if (ethtool(n, &cmd) != 0) return -1;
  if (cmd.autoneg == AUTONEG_DISABLE || cmd.autoneg == AUTONEG_ENABLE)
    settings->autoneg = cmd.autoneg;
  if (cmd.speed == SPEED_10) settings->speed = 0;
  if (cmd.speed == SPEED_100) settings->speed = 1;
  if (cmd.duplex == DUPLEX_HALF || cmd.duplex == DUPLEX_FULL) settings->duplex = cmd.duplex;
  return 0;
}

int netconfig_is_linked(int n) {
  if (!valid_iface(n)) return -1;
  ethtool_value link{};
  link.cmd = ETHTOOL_GLINK;
  if (ethtool(n, &link) != 0) return -1;
  return link.data != 0 ? 1 : 0;
}

int netconfig_is_duplicated(int n) { return duplicate_get_status(n); }

int netconfig_get_duplicated_others(void*) { return 0; }

int netconfig_enable_ntpclient(const char* first, const char* second) {
  if (!first || !second) {
    std::puts("ntpclient param error !");
    return -1;
  }
  // Caller texts reach the shell as one argument each; a command that would
  // not fit is refused rather than cut.
  char host[kCommandSize], value[kCommandSize], cmd[kCommandSize];
  if (!ntp_word(second, host, sizeof host) || !ntp_word(first, value, sizeof value)) return -1;
  const int len = std::snprintf(cmd, sizeof cmd, "ntpclient -h  %s  -t  %s", host, value);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof cmd) return -1;
  return std::system(cmd);
}

int netconfig_disable_ntpclient(void) { return std::system("killall ntpclient"); }

}  // extern "C"

// ---- end of the per-interface operations

// ---- bridge mode and name servers

namespace {

// The bridge this process made; no other process sees it.
std::int32_t Gbind_flag = 0;
std::int32_t Gbind_if[2] = {0, 0};

constexpr std::size_t kBridgeCommandSize = 128;
constexpr char kBridgeName[] = "br0";
constexpr char kBridgePidFile[] = "/var/run/udhcpcbr0.pid";
constexpr char kBridgeStatus[] = "/var/lock/br0-status";
constexpr char kBridgeStatusLock[] = "/var/lock/br0-status.lock";
constexpr char kStopBridgeClient[] = "/usr/libexec/libnetconfig.sh udhcpc br0";
constexpr char kStartBridgeClient[] =
    "udhcpc -i br0 -b -p /var/run/udhcpcbr0.pid -s /usr/share/udhcpc/defaultbr0.script";
constexpr char kStartBridgeClientFixedDns[] =
    "udhcpc -i br0 -b -p /var/run/udhcpcbr0.pid -s /usr/share/udhcpc/fixed_dnsbr0.script";

// Longest dotted address, "255.255.255.255".
constexpr int kDottedMax = 15;

constexpr char kHwinfoDevice[] = "/dev/hwinfo";
constexpr unsigned long kHwinfoPortMacs = 0x4805;
constexpr int kPorts = 3;
using Mac = std::array<std::uint8_t, 6>;
// The driver fills 18 bytes; a little room beyond them costs nothing.
using PortTable = std::array<std::uint8_t, 20>;

bool bridge_bound() { return Gbind_flag == 1; }

ifreq bridge_request() {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, 15, "%s", kBridgeName);
  return ifr;
}

bool bridge_client_runs() { return access(kBridgePidFile, F_OK) == 0; }

int run_bridge(const char* command) { return run<kBridgeCommandSize>("%s", command); }

std::string_view dotted(std::uint32_t address, char (&buf)[INET_ADDRSTRLEN]) {
  in_addr addr{address};
  inet_ntop(AF_INET, &addr, buf, sizeof buf);
  return buf;
}

// Sets or clears bits of br0's flags; -1 when the socket or a request fails.
int change_bridge_flags(short set, short clear) {
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = bridge_request();
  if (sock.request(SIOCGIFFLAGS, &ifr) < 0) return -1;
  ifr.ifr_flags = static_cast<short>((ifr.ifr_flags | set) & ~clear);
  return sock.request(SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

int set_bridge_inet(const Socket& sock, unsigned long code, std::uint32_t value) {
  ifreq ifr = bridge_request();
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = value;
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return sock.request(code, &ifr) < 0 ? -1 : 0;
}

int get_bridge_inet(const Socket& sock, unsigned long code, std::uint32_t* value) {
  ifreq ifr = bridge_request();
  if (sock.request(code, &ifr) < 0) return -1;
  sockaddr_in sin{};
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  *value = sin.sin_addr.s_addr;
  return 0;
}

int set_fixed_bridge_address(const netconfig_address& settings) {
  run_bridge(kStopBridgeClient);
  char buf[INET_ADDRSTRLEN];
  const std::string_view addr = dotted(settings.address, buf);

  // Another host answering the probe keeps the address off the bridge; the
  // conflict is reported through the bridge's status file only.
  if (run<kBridgeCommandSize>("arping -q -D -c 1 -I br0 %s", addr.data()) != 0) {
    duplicate_set_status_bridge(1);
    return 0;
  }
  duplicate_set_status_bridge(0);

  Socket sock;
  if (!sock.ok()) return -1;
  if (set_bridge_inet(sock, SIOCSIFADDR, settings.address) != 0) return -1;
  if (set_bridge_inet(sock, SIOCSIFNETMASK, settings.netmask) != 0) return -1;
  // Announced once br0 holds the address, as for a single interface.
  run<kBridgeCommandSize>("arping -q -U -c 1 -I br0 %s", addr.data());
  return 0;
}

// The table of physical port MACs that the hardware information driver
// reports; false when the device or its request fails.
bool read_port_table(PortTable& table) {
  const panel::UniqueFd fd(open(kHwinfoDevice, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ioctl(fd.get(), kHwinfoPortMacs, table.data()) == 0;
}

bool port_has_mac(const PortTable& table, int port, const Mac& mac) {
  return std::memcmp(table.data() + port * mac.size(), mac.data(), mac.size()) == 0;
}

// The two members in bridge order, for the operations done on each.
template <typename Fn>
void for_each_member(Fn fn) {
  fn(Gbind_if[0]);
  fn(Gbind_if[1]);
}

bool parse_dotted(const char* text, std::uint32_t* out) {
  in_addr addr{};
  if (inet_aton(text, &addr) == 0) return false;
  *out = addr.s_addr;
  return true;
}

// What the name server file holds within the bytes read.
struct ResolvText {
  std::string_view content;
  bool full;  // as many bytes as are read: the file may go on

  // A token is whole when white space, a NUL byte or the end of the file
  // follows it. One cut by the 15-character field was longer than any dotted
  // address; one cut by the end of the bytes read may go on beyond them.
  bool token_whole(const char* after) const {
    if (after < content.data() + content.size())
      return *after == '\0' || std::isspace(static_cast<unsigned char>(*after));
    return !full;
  }
};

// Activity of the name server operations: 1 when an interface or the bridge
// is up; else 0, or -1 when none of the four could be queried.
int any_interface_up() {
  const int answers[] = {netconfig_is_enabled(0), netconfig_is_enabled(1), netconfig_is_enabled(2),
                         netconfig_is_enabled_bridge()};
  bool all_failed = true;
  for (int a : answers) {
    if (a == 1) return 1;
    if (a >= 0) all_failed = false;
  }
  return all_failed ? -1 : 0;
}

// Which DHCP clients run: eth0..eth2, then the bridge.
struct RunningClients {
  bool eth[3];
  bool bridge;
  bool any() const { return eth[0] || eth[1] || eth[2] || bridge; }
};

RunningClients running_clients() {
  return {{dhcp_exist(0) == 1, dhcp_exist(1) == 1, dhcp_exist(2) == 1}, bridge_client_runs()};
}

void stop_all_clients() {
  dhcp_stop(kAllIfaces);
  run_bridge(kStopBridgeClient);
}

}  // namespace

extern "C" {

int netconfig_bridge_bind(int first, int second, int stp) {
  if (!valid_iface(first) || !valid_iface(second) || first == second || bridge_bound()) return -1;
  Gbind_if[0] = first;
  Gbind_if[1] = second;
  run_bridge("brctl addbr br0");
  for_each_member([](int n) { run<kBridgeCommandSize>("brctl addif br0 eth%d", n); });
  for_each_member([](int n) { run<kBridgeCommandSize>("ifconfig eth%d 0.0.0.0 up", n); });
  run_bridge(stp ? "brctl stp br0 on" : "brctl stp br0 off");
  Gbind_flag = 1;
  return 0;
}

int netconfig_bridge_unbind(void) {
  if (!bridge_bound()) return -1;
  run_bridge(kStopBridgeClient);
  for_each_member([](int n) { run<kBridgeCommandSize>("brctl delif br0 eth%d", n); });
  // The kernel refuses to delete a bridge that is up, which would leave br0
  // behind with its address; an enabled bridge is taken down first.
  change_bridge_flags(0, IFF_UP);
  run_bridge("brctl delbr br0");
  for_each_member([](int n) { run<kBridgeCommandSize>("ifconfig eth%d down", n); });
  Gbind_if[0] = Gbind_if[1] = 0;
  Gbind_flag = 0;
  return 0;
}

int netconfig_enable_bridge(void) {
  if (!bridge_bound()) return -1;
  for_each_member([](int n) { ifplugd_bridge_stop(n); });
  duplicate_set_status_bridge(0);
  if (change_bridge_flags(IFF_UP | IFF_RUNNING, 0) != 0) return -1;
  for_each_member([](int n) { ifplugd_bridge_start(n); });
  return 0;
}

int netconfig_disable_bridge(void) {
  if (!bridge_bound()) return -1;
  if (change_bridge_flags(0, IFF_UP) != 0) return -1;
  for_each_member([](int n) { ifplugd_bridge_stop(n); });
  return 0;
}

int netconfig_is_enabled_bridge(void) {
  if (!bridge_bound()) return -1;
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = bridge_request();
  if (sock.request(SIOCGIFFLAGS, &ifr) < 0) return -1;
  return (ifr.ifr_flags & IFF_UP) ? 1 : 0;
}

int netconfig_set_addr_bridge(const netconfig_address* settings) {
  if (!bridge_bound() || !settings) return -1;
  const int enabled = netconfig_is_enabled_bridge();
  if (enabled != 1) return enabled;
  switch (settings->mode) {
    case 1:
      if (!bridge_client_runs()) run_bridge(kStartBridgeClient);
      return 0;
    case 0:
      return set_fixed_bridge_address(*settings);
    default:
      return -1;
  }
}

int netconfig_get_address_bridge(netconfig_address* settings) {
  if (!settings || !bridge_bound()) return -1;
  *settings = {};
  const int enabled = netconfig_is_enabled_bridge();
  if (enabled != 1) return enabled;
  settings->mode = bridge_client_runs() ? 1 : 0;
  Socket sock;
  if (!sock.ok()) return -1;
  if (get_bridge_inet(sock, SIOCGIFADDR, &settings->address) != 0) return -1;
  if (get_bridge_inet(sock, SIOCGIFNETMASK, &settings->netmask) != 0) return -1;
  return 0;
}

int netconfig_get_macaddress_bridge(unsigned char* mac) {
  if (!mac || !bridge_bound()) return -1;
  std::memset(mac, 0, 6);
  Socket sock;
  if (!sock.ok()) return -1;
  ifreq ifr = bridge_request();
  if (sock.request(SIOCGIFHWADDR, &ifr) < 0) return -1;
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

int netconfig_renew_bridge(void) {
  const int enabled = netconfig_is_enabled_bridge();
  if (enabled != 1) return enabled;
  if (!bridge_client_runs()) return 0;
  const bool fixed = dhcp_exist_with_fixed_dns_bridge() == 1;
  run_bridge(kStopBridgeClient);
  run_bridge(fixed ? kStartBridgeClientFixedDns : kStartBridgeClient);
  return 0;
}

int netconfig_is_duplicated_bridge(void) {
  if (!bridge_bound()) return -1;
  char text[2] = {};
  const int got = status_read(kBridgeStatusLock, kBridgeStatus, text, sizeof text);
  if (got == kStatusMissing) return 0;
  const std::string_view status(text, got == 2 ? 2 : 0);
  return status == "OK" ? 0 : status == "NG" ? 1 : -1;
}

int netconfig_get_duplicated_others_bridge(void*) { return 0; }

int duplicate_set_status_bridge(int state) {
  if (state != 0 && state != 1) return -1;
  // The bridge's status is the two letters alone, without a terminator.
  return status_write(kBridgeStatusLock, kBridgeStatus, state ? "NG" : "OK", 2);
}

int dhcp_exist_with_fixed_dns_bridge(void) {
  return bridge_client_runs() && dhcp_exist_with_fixed_dns(kAllIfaces) == 1 ? 1 : 0;
}

int ifplugd_bridge_start(int n) {
  if (netconfig_get_physical_number(n) < 0) return -1;
  return run<kCommandSize>("ifplugd -i eth%d -m ethtool -r /etc/ifplugd/ifplugdbr0.action", n);
}

int ifplugd_bridge_stop(int n) {
  if (netconfig_get_physical_number(n) < 0) return -1;
  return run<kCommandSize>("/usr/libexec/libnetconfig.sh ifplugd eth%d", n);
}

int netconfig_get_physical_number(int n) {
  if (!valid_iface(n)) return -1;
  Mac mac{};
  if (netconfig_get_macaddress(mac.data(), n) != 0) return -1;
  PortTable table{};
  if (!read_port_table(table)) return -1;
  for (int port = 0; port < kPorts; ++port)
    if (port_has_mac(table, port, mac)) return port;
  return -1;
}

int netconfig_get_interface_number(int port) {
  if (port < 0 || port >= kPorts) return -1;
  // An interface whose MAC cannot be read stays 6 zero bytes.
  std::array<Mac, kPorts> macs{};
  for (int n = 0; n < kPorts; ++n) netconfig_get_macaddress(macs[n].data(), n);
  PortTable table{};
  if (!read_port_table(table)) return -1;
  for (int n = 0; n < kPorts; ++n)
    if (port_has_mac(table, port, macs[n])) return n;
  return -1;
}

int resolv_conf_parse(std::uint32_t* first, std::uint32_t* second) {
  if (!first || !second) return -1;
  *first = 0;
  *second = 0;
  const panel::UniqueFd fd(open(kResolvConf, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  // One byte beyond what is read stays zero, so every scan ends inside.
  std::array<char, kResolvReadSize + 1> text{};
  const ssize_t got = read(fd.get(), text.data(), kResolvReadSize);
  if (got <= 0) return 0;
  const ResolvText file{{text.data(), static_cast<std::size_t>(got)}, got == kResolvReadSize};
  const std::size_t at = file.content.find("nameserver ");
  if (at == std::string_view::npos) return 0;

  const char* from = text.data() + at;
  char one[kDottedMax + 1] = {}, two[kDottedMax + 1] = {};
  int end_one = 0, end_two = 0;
  if (std::sscanf(from, "nameserver %15s%n nameserver %15s%n", one, &end_one, two, &end_two) == 2 &&
      end_two > 0) {
    if (!file.token_whole(from + end_one) || !parse_dotted(one, first)) return -1;
    if (!file.token_whole(from + end_two) || !parse_dotted(two, second)) return -1;
    return 0;
  }
  if (std::sscanf(from, "nameserver %15s%n", one, &end_one) == 1) {
    if (!file.token_whole(from + end_one) || !parse_dotted(one, first)) return -1;
  }
  return 0;
}

int resolv_conf_create(std::uint32_t first, std::uint32_t second) {
  run<kCommandSize>("mkdir /var/run");
  const panel::UniqueFd fd(open(kResolvConf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return -1;
  char text[128];
  int length = std::snprintf(text, sizeof text, "%s\n", kFixedDnsMarker);
  char buf[INET_ADDRSTRLEN];
  if (first != 0) {
    length += std::snprintf(text + length, sizeof text - length, "nameserver %s\n",
                            dotted(first, buf).data());
    if (second != 0)
      length += std::snprintf(text + length, sizeof text - length, "nameserver %s\n",
                              dotted(second, buf).data());
  }
  return write(fd.get(), text, static_cast<std::size_t>(length)) == length ? 0 : -1;
}

int netconfig_get_nameserver(netconfig_nameserver* servers) {
  if (!servers) return -1;
  *servers = {};
  const int active = any_interface_up();
  if (active != 1) return active;
  if (running_clients().any()) servers->mode = dhcp_exist_with_fixed_dns(kAllIfaces) == 1 ? 0 : 1;
  resolv_conf_parse(&servers->first, &servers->second);
  return 0;
}

int netconfig_set_nameserver(const netconfig_nameserver* servers) {
  if (!servers) return -1;
  const int active = any_interface_up();
  if (active != 1) return active;
  const RunningClients clients = running_clients();
  switch (servers->mode) {
    case 0:
      if (!clients.any()) {
        resolv_conf_create(servers->first, servers->second);
        return 0;
      }
      stop_all_clients();
      resolv_conf_create(servers->first, servers->second);
      for (int n = 0; n <= kLastIface; ++n)
        if (clients.eth[n]) dhcp_start_with_fixed_dns(n);
      if (clients.bridge) run_bridge(kStartBridgeClientFixedDns);
      return 0;
    case 1:
      if (!clients.any()) return -1;
      stop_all_clients();
      unlink(kResolvConf);
      for (int n = 0; n <= kLastIface; ++n)
        if (clients.eth[n]) dhcp_start(n);
      if (clients.bridge) run_bridge(kStartBridgeClient);
      return 0;
    default:
      return -1;
  }
}

}  // extern "C"
