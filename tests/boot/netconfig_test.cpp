// Address and link settings on the simulated panel's Ethernet interfaces.
// The sandbox runs with eth2 down and a LAN peer holding 192.168.1.77.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "libnetconfig.h"
#include "panel.h"

namespace {

using Lines = std::vector<std::string>;

// inet_addr gives the address in network byte order; the tests pass it straight into
// netconfig_address and compare it with inet_ntoa output, which reads the same order.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// A throwaway datagram socket only carries the interface ioctl and is closed either way; the
// ioctl's result, -1 on failure, is what the caller checks.
int request(unsigned long code, ifreq* ifr) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int rc = ioctl(fd, code, ifr);
  close(fd);
  return rc;
}

// snprintf cuts a name at IFNAMSIZ - 1 characters and always ends it with a NUL; every other field
// of the request is zeroed.
ifreq iface(const char* name) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  return ifr;
}

// An empty string means SIOCGIFADDR failed, i.e. the interface has no IPv4 address; the tests use
// this to show that an address was not taken. inet_ntoa's shared buffer is copied into the
// returned string at once.
std::string address_of(const char* name) {
  ifreq ifr = iface(name);
  if (request(SIOCGIFADDR, &ifr) != 0) return "";
  return inet_ntoa(reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr);
}

std::string netmask_of(const char* name) {
  ifreq ifr = iface(name);
  if (request(SIOCGIFNETMASK, &ifr) != 0) return "";
  return inet_ntoa(reinterpret_cast<sockaddr_in*>(&ifr.ifr_netmask)->sin_addr);
}

// ifr_data points at cmd, so the ETHTOOL_GSET request fills cmd in place; a failed request is
// recorded as a test failure, but cmd is still returned, zeroed apart from its command.
ethtool_cmd link_of(const char* name) {
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifreq ifr = iface(name);
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  EXPECT_EQ(0, request(SIOCETHTOOL, &ifr));
  return cmd;
}

// Reads up to 8 raw bytes without taking the status lock, so embedded NULs survive: a file holding
// "OK" and a NUL comes back as a 3-byte string. "missing" stands for a file that cannot be opened;
// an empty file or a read error gives an empty string.
std::string status_file(int n) {
  char path[64];
  std::snprintf(path, sizeof path, "/var/lock/eth%d-status", n);
  char buf[8] = {};
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return "missing";
  const ssize_t got = read(fd, buf, sizeof buf);
  close(fd);
  return std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
}

class NetConfig : public ::testing::Test {
 protected:
  // The pattern removes both the status files and their lock directories, and the log is cleared,
  // so each test's expected command lines are exactly its own.
  void SetUp() override {
    std::system("ip addr flush dev eth0; ip addr flush dev eth1");
    std::system("rm -rf /var/lock/eth*-status* /var/run/udhcpc*.pid");
    panel::log_clear();
  }
};

TEST_F(NetConfig, InterfaceNumbersAboveTwoOrNegativeAreRefused) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.0")};
  const netconfig_phyconfig phy{1, 0, 0};
  // Interface numbers 3, 4 and -1 are refused by every entry point.
  for (int n : {3, 4, -1}) {
    EXPECT_EQ(-1, netconfig_is_enabled(n)) << n;
    EXPECT_EQ(-1, netconfig_set_address(&fixed, n)) << n;
    EXPECT_EQ(-1, netconfig_set_phyconfig(&phy, n)) << n;
    EXPECT_EQ(-1, dhcp_start(n)) << n;
  }
  EXPECT_EQ(-1, netconfig_set_address(nullptr, 0));
  EXPECT_EQ(-1, netconfig_set_phyconfig(nullptr, 0));
  // dhcp_stop takes 3 as meaning every interface (see StopCommandsNameOneOrAllInterfaces), so 4 is
  // its first refused number.
  EXPECT_EQ(-1, dhcp_stop(4));
  // No refused call may run a system command.
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
}

TEST_F(NetConfig, ReportsWhetherAnInterfaceIsUp) {
  EXPECT_EQ(1, netconfig_is_enabled(0));
  EXPECT_EQ(1, netconfig_is_enabled(1));
  EXPECT_EQ(0, netconfig_is_enabled(2));
}

TEST_F(NetConfig, FixedAddressIsProbedAnnouncedAndSet) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.128")};
  ASSERT_EQ(0, netconfig_set_address(&fixed, 0));
  EXPECT_EQ("192.168.1.81", address_of("eth0"));
  EXPECT_EQ("255.255.255.128", netmask_of("eth0"));
  // The status is three bytes: "OK" and its trailing NUL.
  EXPECT_EQ(std::string("OK\0", 3), status_file(0));
  // The first line is the command dhcp_stop issues for eth0; the address is then probed with
  // duplicate detection (-D) and only afterwards announced with an unsolicited ARP (-U).
  EXPECT_EQ(
      (Lines{"/usr/libexec/libnetconfig.sh udhcpc eth0", "arping -q -D -c 1 -I eth0 192.168.1.81",
             "arping -q -U -c 1 -I eth0 192.168.1.81"}),
      panel::log_lines("system"));
}

TEST_F(NetConfig, AddressInUseIsReportedAndNotTaken) {
  const netconfig_address fixed{0, ip("192.168.1.77"), ip("255.255.255.0")};
  // The call still returns 0: a taken address is reported through the status file, not the return
  // value. The log has the probe but no -U announcement.
  ASSERT_EQ(0, netconfig_set_address(&fixed, 1));
  EXPECT_EQ("", address_of("eth1"));
  EXPECT_EQ(std::string("NG\0", 3), status_file(1));
  EXPECT_EQ(
      (Lines{"/usr/libexec/libnetconfig.sh udhcpc eth1", "arping -q -D -c 1 -I eth1 192.168.1.77"}),
      panel::log_lines("system"));

  // A later free address turns the status back to OK, written in place.
  const netconfig_address free_one{0, ip("192.168.1.82"), ip("255.255.255.0")};
  // OK and NG have the same length, so rewriting from the start leaves exactly "OK" and the NUL.
  ASSERT_EQ(0, netconfig_set_address(&free_one, 1));
  EXPECT_EQ(std::string("OK\0", 3), status_file(1));
}

TEST_F(NetConfig, DownInterfaceIsLeftAlone) {
  const netconfig_address fixed{0, ip("192.168.1.83"), ip("255.255.255.0")};
  // eth2 is down in the sandbox: the call succeeds without running any command or writing a status
  // file.
  EXPECT_EQ(0, netconfig_set_address(&fixed, 2));
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
  EXPECT_EQ("missing", status_file(2));
}

TEST_F(NetConfig, DhcpIsNotStartedTwiceAndOtherModesAreRefused) {
  std::system("touch /var/run/udhcpc0.pid");
  const netconfig_address dhcp{1, ip("1.2.3.4"), 0};
  EXPECT_EQ(0, netconfig_set_address(&dhcp, 0));
  EXPECT_EQ(1, dhcp_exist(0));
  EXPECT_EQ(0, dhcp_exist(1));
  const netconfig_address odd{2, ip("192.168.1.84"), 0};
  // Mode 2 is neither fixed (0) nor DHCP (1) and is refused.
  EXPECT_EQ(-1, netconfig_set_address(&odd, 0));
  // The only logged line is this test's own touch command.
  EXPECT_EQ(Lines{"touch /var/run/udhcpc0.pid"}, panel::log_lines("system"));
  EXPECT_EQ("", address_of("eth0"));
}

TEST_F(NetConfig, StopCommandsNameOneOrAllInterfaces) {
  // dhcp_stop(2) names eth2 in full; dhcp_stop(3) passes the bare prefix "eth", which covers all
  // interfaces.
  dhcp_stop(2);
  dhcp_stop(3);
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh udhcpc eth2",
                   "/usr/libexec/libnetconfig.sh udhcpc eth"}),
            panel::log_lines("system"));
}

TEST_F(NetConfig, LinkSettingsAreWrittenWhole) {
  // Fields are auto-negotiation, speed and duplex; {0, 1, 1} gives negotiation off, 100 Mbit/s,
  // full duplex, and {1, 0, 0} below gives 10 Mbit/s half duplex.
  const netconfig_phyconfig forced{0, 1, 1};
  ASSERT_EQ(0, netconfig_set_phyconfig(&forced, 1));
  ethtool_cmd cmd = link_of("eth1");
  EXPECT_EQ(AUTONEG_DISABLE, cmd.autoneg);
  EXPECT_EQ(100, cmd.speed);
  EXPECT_EQ(DUPLEX_FULL, cmd.duplex);

  const netconfig_phyconfig automatic{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_phyconfig(&automatic, 1));
  cmd = link_of("eth1");
  EXPECT_EQ(AUTONEG_ENABLE, cmd.autoneg);
  // The low six advertising bits are the 10, 100 and 1000 Mbit/s modes in half and full duplex.
  EXPECT_EQ(0x3fu, cmd.advertising & 0x3fu);
  EXPECT_EQ(10, cmd.speed) << "speed and duplex are written with auto-negotiation too";
  EXPECT_EQ(DUPLEX_HALF, cmd.duplex);
}

TEST_F(NetConfig, OutOfRangeLinkValuesWriteNothing) {
  // Each field accepts only 0 or 1; the cases put 2 into each field in turn and -1 into the first.
  const netconfig_phyconfig bad[] = {{1, 2, 0}, {2, 0, 0}, {0, 0, 2}, {-1, 1, 1}};
  for (const auto& b : bad) EXPECT_EQ(-1, netconfig_set_phyconfig(&b, 0));
  for (const std::string& line : panel::log_lines("ethtool"))
    EXPECT_EQ(std::string::npos, line.find("sset"));
}

TEST_F(NetConfig, StatusRefusesBadArguments) {
  // Interface 2 and status value 3 are both refused before any file is written; elsewhere value 0
  // writes OK and 1 writes NG.
  EXPECT_EQ(-1, duplicate_set_status(2, 0));
  EXPECT_EQ(-1, duplicate_set_status(0, 3));
  EXPECT_EQ("missing", status_file(0));
}

TEST_F(NetConfig, LockLeftByADeadProcessIsTakenOverAfterABound) {
  // A bare directory has no owner record, so its holder cannot be checked; it is taken over only
  // after the stale bound of about 10 seconds.
  ASSERT_EQ(0, mkdir("/var/lock/eth1-status.lock", 0777));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, duplicate_set_status(1, 1));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(std::string("NG\0", 3), status_file(1));
  // The taken-over lock is removed on release like the library's own.
  EXPECT_NE(0, access("/var/lock/eth1-status.lock", F_OK)) << "lock released";
}

TEST_F(NetConfig, LockThatIsReleasedInTimeIsWaitedFor) {
  ASSERT_EQ(0, mkdir("/var/lock/eth0-status.lock", 0777));
  const pid_t holder = fork();
  // The child plays a holder that frees the lock after 2 seconds, well before the stale bound, so
  // the wait must end on the release and not the timeout.
  if (holder == 0) {
    sleep(2);
    rmdir("/var/lock/eth0-status.lock");
    _exit(0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, duplicate_set_status(0, 0));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(std::string("OK\0", 3), status_file(0));
}

}  // namespace
