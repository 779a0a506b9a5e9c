// Issues one SIOCETHTOOL request the way the network library does and prints
// the outcome, so that shell tests can drive the link-settings emulation.
//
//   ethtool_probe IFACE gset
//   ethtool_probe IFACE sset AUTONEG SPEED DUPLEX ADVERTISING
//   ethtool_probe IFACE glink
//
// Prints "autoneg=A speed=S duplex=D advertising=0xM", "ok" or "link=L";
// on failure "error: <errno text>" and exit status 1; bad usage exits 2.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int ethtool(const Socket& s, const char* iface, void* data) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", iface);
  ifr.ifr_data = static_cast<char*>(data);
  return ioctl(s.fd(), SIOCETHTOOL, &ifr);
}

int report_error() {
  std::printf("error: %s\n", std::strerror(errno));
  return 1;
}

int gset(const Socket& s, const char* iface) {
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  if (ethtool(s, iface, &cmd) != 0) return report_error();
  std::printf("autoneg=%u speed=%u duplex=%u advertising=0x%x\n", cmd.autoneg,
              ethtool_cmd_speed(&cmd), cmd.duplex, cmd.advertising);
  return 0;
}

// Read, change, write back: the other fields travel unchanged.
int sset(const Socket& s, const char* iface, char** values) {
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  if (ethtool(s, iface, &cmd) != 0) return report_error();
  cmd.cmd = ETHTOOL_SSET;
  cmd.autoneg = static_cast<__u8>(std::strtoul(values[0], nullptr, 0));
  ethtool_cmd_speed_set(&cmd, static_cast<__u32>(std::strtoul(values[1], nullptr, 0)));
  cmd.duplex = static_cast<__u8>(std::strtoul(values[2], nullptr, 0));
  cmd.advertising = static_cast<__u32>(std::strtoul(values[3], nullptr, 0));
  if (ethtool(s, iface, &cmd) != 0) return report_error();
  std::printf("ok\n");
  return 0;
}

int glink(const Socket& s, const char* iface) {
  ethtool_value value{};
  value.cmd = ETHTOOL_GLINK;
  if (ethtool(s, iface, &value) != 0) return report_error();
  std::printf("link=%u\n", value.data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Socket s;
  if (s.fd() < 0) return report_error();
  const char* iface = argv[1];
  const char* verb = argv[2];
  if (!std::strcmp(verb, "gset") && argc == 3) return gset(s, iface);
  if (!std::strcmp(verb, "sset") && argc == 7) return sset(s, iface, argv + 3);
  if (!std::strcmp(verb, "glink") && argc == 3) return glink(s, iface);
  std::fprintf(stderr,
               "usage: ethtool_probe IFACE gset | sset AUTONEG SPEED DUPLEX ADVERTISING | glink\n");
  return 2;
}
