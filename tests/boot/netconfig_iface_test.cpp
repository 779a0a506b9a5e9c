// Interface control, queries and the time client on the simulated panel,
// through the real tools: the link monitor, the DHCP client against the LAN's
// server, killall, and the time client asking the LAN's time server.
// The sandbox runs with eth2 down, the DHCP server, and a LAN host at
// 192.168.1.5 that serves time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libnetconfig.h"
#include "panel.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr char kTimeServer[] = "192.168.1.5";

// inet_addr gives network byte order, the same order the library's address fields hold, so results
// compare with no conversion.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// inet_ntoa returns a static buffer that the next call overwrites; copying it into a std::string
// lets two results appear in one expression.
std::string dotted(std::uint32_t address) {
  in_addr a{address};
  return inet_ntoa(a);
}

// Binary mode keeps the NUL bytes that status files such as "OK\0" hold. A file that cannot be
// opened reads as "missing", which atoi in running() turns into pid 0.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates, then writes in binary mode, so embedded NUL bytes and exact sizes reach the file as
// given.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Reads the interface flags through a throwaway datagram socket; a failed ioctl, for example on an
// unknown name, counts as down.
bool iface_up(const char* name) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  close(fd);
  return rc == 0 && (ifr.ifr_flags & IFF_UP);
}

// Waits up to `limit` for `ready`.
template <class Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // The readiness test runs before the deadline test, so a condition that turns true during the
  // last sleep still counts as met.
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The pid a pid file names, if that process runs as `comm`; else 0.
pid_t running(const std::string& pidfile, const std::string& comm) {
  // A missing or garbled pid file parses to 0 here and returns before /proc is read.
  const std::string text = read_file(pidfile);
  const pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
  if (pid <= 0) return 0;
  // Checking the process name catches a stale pid file whose number now belongs to another process
  // or to none; a missing comm reads "missing" and fails the match.
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name == comm ? pid : 0;
}

// Waits for the pid file to name a running `comm`: a DHCP client that went
// to the background rewrites its pid file just after its first process ended.
pid_t wait_running(const std::string& pidfile, const std::string& comm) {
  pid_t pid = 0;
  // Each probe stores its result in pid, so after the wait pid holds the running process or 0 once
  // five seconds have passed.
  wait_for([&] { return (pid = running(pidfile, comm)) != 0; });
  return pid;
}

std::string cmdline(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // The kernel separates arguments with NUL bytes; turning them into spaces lets a test search the
  // text for a script path.
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// Resets the sandbox before each test, so no test depends on what an earlier one left behind.
class Iface : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the DHCP clients and all three link monitors through the library's helper script,
    // takes eth2 down and flushes eth0 and eth1. It then removes locks, the generated resolv.conf
    // and the simulated link settings, ends any time client and deletes the marker file the
    // quoting test checks. The result of std::system is not checked.
    std::system(
        "/usr/libexec/libnetconfig.sh udhcpc eth; for i in 0 1 2; do "
        "/usr/libexec/libnetconfig.sh ifplugd eth$i; done; ip link set eth2 down; "
        "ip addr flush dev eth0; ip addr flush dev eth1; rm -rf /var/lock/* /var/run/resolv.conf "
        "$PANELSIM_STATE/ethtool; killall -q ntpclient; rm -f /tmp/pwned");
    // Every cable reads as plugged in, and no simulated ethtool query fails until a test sets a
    // failure word.
    for (const char* key : {"ETHTOOL_ETH0_LINK", "ETHTOOL_ETH1_LINK", "ETHTOOL_ETH2_LINK"})
      panel::set_config(key, "1");
    for (const char* key : {"ETHTOOL_ETH0_FAIL", "ETHTOOL_ETH1_FAIL", "ETHTOOL_ETH2_FAIL"})
      panel::set_config(key, "");
    // Cleared last, so the setup's own commands never appear in a test's expected log lines.
    panel::log_clear();
  }
};

TEST_F(Iface, InterfaceNumbersOutsideZeroToTwoAreRefused) {
  netconfig_address address{};
  netconfig_phyconfig phy{};
  unsigned char mac[6];
  // Both ends of int are included so that a range check with wrapping arithmetic would still be
  // caught.
  for (int n : {-1, 3, 4, INT_MIN, INT_MAX}) {
    EXPECT_EQ(-1, netconfig_enable(n)) << n;
    EXPECT_EQ(-1, netconfig_disable(n)) << n;
    EXPECT_EQ(-1, netconfig_renew(n)) << n;
    EXPECT_EQ(-1, netconfig_get_address(&address, n)) << n;
    EXPECT_EQ(-1, netconfig_get_macaddress(mac, n)) << n;
    EXPECT_EQ(-1, netconfig_get_phyconfig(&phy, n)) << n;
    EXPECT_EQ(-1, netconfig_is_linked(n)) << n;
    EXPECT_EQ(-1, netconfig_is_duplicated(n)) << n;
    EXPECT_EQ(-1, dhcp_start_with_fixed_dns(n)) << n;
    EXPECT_EQ(-1, ifplugd_stop(n)) << n;
    // For dhcp_exist_with_fixed_dns, 3 means any interface (see the fixed name server cases), so
    // it is not a refusal there.
    if (n != 3) {
      EXPECT_EQ(-1, dhcp_exist_with_fixed_dns(n)) << n;
    }
  }
  // Null output pointers are refused even with a valid interface number.
  EXPECT_EQ(-1, netconfig_get_address(nullptr, 0));
  EXPECT_EQ(-1, netconfig_get_macaddress(nullptr, 0));
  EXPECT_EQ(-1, netconfig_get_phyconfig(nullptr, 0));
  // A refused call must run no command and no ethtool query.
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
  EXPECT_EQ(Lines{}, panel::log_lines("ethtool"));
  EXPECT_EQ(0, netconfig_get_duplicated_others(nullptr));
}

TEST_F(Iface, EnableBringsTheInterfaceUpWithItsLinkMonitorAndDisableUndoesBoth) {
  ASSERT_FALSE(iface_up("eth2"));
  ASSERT_EQ(0, netconfig_enable(2));
  EXPECT_TRUE(iface_up("eth2"));
  EXPECT_EQ(1, netconfig_is_enabled(2));
  // Enabling writes OK plus a NUL byte, three bytes that the duplicate status reader turns into 0.
  EXPECT_EQ(std::string("OK\0", 3), read_file("/var/lock/eth2-status"));
  // The helper script runs first to stop any earlier monitor, and then the monitor starts with
  // eth2's action script.
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh ifplugd eth2",
                   "ifplugd -i eth2 -m ethtool -r /etc/ifplugd/ifplugd2.action"}),
            panel::log_lines("system"));
  // The monitor goes to the background, so its pid file is polled instead of read once.
  const pid_t first = wait_running("/var/run/ifplugd.eth2.pid", "ifplugd");
  EXPECT_NE(0, first) << "link monitor runs";
  // The monitor sees the link and runs the panel's action script.
  EXPECT_TRUE(wait_for([] {
    for (const std::string& line : panel::log_lines("ifplugd"))
      if (line == "eth2 up") return true;
    return false;
  })) << "action script reported the link";

  // Enabling again restarts the monitor.
  ASSERT_EQ(0, netconfig_enable(2));
  const pid_t second = wait_running("/var/run/ifplugd.eth2.pid", "ifplugd");
  EXPECT_NE(0, second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(wait_for([&] { return !exists("/proc/" + std::to_string(first)); }));

  // Cleared, so only the commands run by disable are compared.
  panel::log_clear();
  ASSERT_EQ(0, netconfig_disable(2));
  EXPECT_FALSE(iface_up("eth2"));
  EXPECT_EQ(0, netconfig_is_enabled(2));
  EXPECT_FALSE(exists("/var/run/ifplugd.eth2.pid"));
  EXPECT_TRUE(wait_for([&] { return !exists("/proc/" + std::to_string(second)); }));
  EXPECT_EQ(Lines{"/usr/libexec/libnetconfig.sh ifplugd eth2"}, panel::log_lines("system"));
}

// Disabling stops the link monitor but not the DHCP client: the same client pid still runs after
// eth1 goes down.
TEST_F(Iface, DisableLeavesTheDhcpClientRunning) {
  const netconfig_address dhcp{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_address(&dhcp, 1));
  const pid_t client = wait_running("/var/run/udhcpc1.pid", "udhcpc");
  ASSERT_NE(0, client);
  ASSERT_EQ(0, netconfig_disable(1));
  EXPECT_FALSE(iface_up("eth1"));
  EXPECT_EQ(client, running("/var/run/udhcpc1.pid", "udhcpc"));
  // SetUp never brings eth1 up again, so this keeps later tests from finding it down.
  ASSERT_EQ(0, netconfig_enable(1));
}

TEST_F(Iface, AddressReadsZerosOnADisabledInterface) {
  // Filled with sevens so a call that leaves the output untouched can be told from one that zeroes
  // it; eth2 is down since SetUp.
  netconfig_address got{7, 7, 7};
  EXPECT_EQ(0, netconfig_get_address(&got, 2));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ(0u, got.address);
  EXPECT_EQ(0u, got.netmask);
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
}

TEST_F(Iface, AddressReadsFixedAndLeasedSettings) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.128")};
  ASSERT_EQ(0, netconfig_set_address(&fixed, 0));
  netconfig_address got{};
  ASSERT_EQ(0, netconfig_get_address(&got, 0));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ("192.168.1.81", dotted(got.address));
  EXPECT_EQ("255.255.255.128", dotted(got.netmask));

  const netconfig_address dhcp{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_address(&dhcp, 1));
  ASSERT_EQ(0, netconfig_get_address(&got, 1));
  EXPECT_EQ(1, got.mode);
  const std::uint32_t host = ntohl(got.address);
  EXPECT_GE(host, ntohl(ip("192.168.1.100"))) << dotted(got.address);
  EXPECT_LE(host, ntohl(ip("192.168.1.150"))) << dotted(got.address);
  EXPECT_EQ("255.255.255.0", dotted(got.netmask));
}

// eth0 is up but was flushed in SetUp, so it holds no address; the call fails yet still zeroes the
// output.
TEST_F(Iface, AddressOfAnUpInterfaceWithoutOneFails) {
  netconfig_address got{7, 7, 7};
  EXPECT_EQ(-1, netconfig_get_address(&got, 0));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ(0u, got.address);
}

TEST_F(Iface, MacAddressIsTheInterfaces) {
  struct Case {
    int n;
    const unsigned char mac[6];
  };
  const Case cases[] = {{0, {0x02, 0x50, 0x53, 0x00, 0x00, 0x10}},
                        {1, {0x02, 0x50, 0x53, 0x00, 0x00, 0x11}},
                        {2, {0x02, 0x50, 0x53, 0x00, 0x00, 0x12}}};
  for (const Case& c : cases) {
    // Prefilled with ones, so a call that writes nothing fails the compare.
    unsigned char mac[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(0, netconfig_get_macaddress(mac, c.n)) << c.n;
    EXPECT_EQ(0, std::memcmp(c.mac, mac, 6)) << c.n;
  }
}

TEST_F(Iface, LinkSettingsReadBackWithUnexpressibleWordsAtMinusOne) {
  struct Case {
    const char* stored;
    netconfig_phyconfig expected;
  };
  // autoneg and duplex are copied as stored, and speed maps 100 to 1 and 10 to 0. For 1000, which
  // the struct has no value for, speed reads -1 while the call still returns 0.
  const Case cases[] = {
      {"autoneg=1 speed=100 duplex=1", {1, 1, 1}},
      {"autoneg=0 speed=10 duplex=0", {0, 0, 0}},
      {"autoneg=1 speed=1000 duplex=1", {1, -1, 1}},
      {"autoneg=0 speed=1000 duplex=0", {0, -1, 0}},
  };
  // The simulated link settings live in the state directory's ethtool folder, which SetUp removes;
  // mkdir failing when the folder exists does no harm.
  mkdir((panel::state_dir() + "/ethtool").c_str(), 0755);
  for (const Case& c : cases) {
    // The trailing advertising word is extra text the parser has to skip.
    write_file(panel::state_dir() + "/ethtool/eth1", std::string(c.stored) + " advertising=0x2f\n");
    netconfig_phyconfig got{9, 9, 9};
    ASSERT_EQ(0, netconfig_get_phyconfig(&got, 1)) << c.stored;
    EXPECT_EQ(c.expected.autoneg, got.autoneg) << c.stored;
    EXPECT_EQ(c.expected.speed, got.speed) << c.stored;
    EXPECT_EQ(c.expected.duplex, got.duplex) << c.stored;
  }
  // "gset" makes the simulated settings query fail; the call returns -1 and sets all three fields
  // to -1 instead of leaving the nines.
  panel::set_config("ETHTOOL_ETH1_FAIL", "gset");
  netconfig_phyconfig got{9, 9, 9};
  EXPECT_EQ(-1, netconfig_get_phyconfig(&got, 1));
  EXPECT_EQ(-1, got.autoneg);
  EXPECT_EQ(-1, got.speed);
  EXPECT_EQ(-1, got.duplex);
}

TEST_F(Iface, LinkStateFollowsTheCableAndTheInterface) {
  EXPECT_EQ(1, netconfig_is_linked(0));
  // eth2's cable setting says linked, but a down interface reads as unlinked.
  EXPECT_EQ(0, netconfig_is_linked(2)) << "interface down";
  panel::set_config("ETHTOOL_ETH0_LINK", "0");
  EXPECT_EQ(0, netconfig_is_linked(0)) << "cable out";
  // A failing link query gives -1, distinct from 0 for an unplugged cable.
  panel::set_config("ETHTOOL_ETH1_FAIL", "glink");
  EXPECT_EQ(-1, netconfig_is_linked(1));
}

TEST_F(Iface, DuplicateStatusReadsTheFile) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::size_t size;
    int expected;
  };
  // Only the first two bytes decide: "OK" gives 0 and "NG" gives 1, with or without a NUL after
  // them. Any other pair, a one-byte file or an empty file gives -1, and a missing file gives 0.
  const Case cases[] = {
      {"no status yet", nullptr, 0, 0},
      {"OK", "OK\0", 3, 0},
      {"NG", "NG\0", 3, 1},
      {"two letters", "NG", 2, 1},
      {"other", "XY\0", 3, -1},
      {"one byte", "N", 1, -1},
      {"empty", "", 0, -1},
  };
  for (const Case& c : cases) {
    unlink("/var/lock/eth0-status");
    if (c.content) write_file("/var/lock/eth0-status", std::string(c.content, c.size));
    EXPECT_EQ(c.expected, netconfig_is_duplicated(0)) << c.name;
    // Reading must not create the status file and must not leave its lock directory behind.
    EXPECT_EQ(c.content != nullptr, exists("/var/lock/eth0-status")) << c.name << ": not created";
    EXPECT_FALSE(exists("/var/lock/eth0-status.lock")) << c.name << ": lock released";
  }
  // duplicate_set_status(1, 0) stores the NG status for eth0, which reads back as 1.
  ASSERT_EQ(0, duplicate_set_status(1, 0));
  EXPECT_EQ(1, netconfig_is_duplicated(0));
}

TEST_F(Iface, DuplicateStatusWaitsForAHeldLock) {
  ASSERT_EQ(0, duplicate_set_status(1, 0));
  // The lock is a directory beside the status file; the child removes it after two seconds, so the
  // read must block at least that long and then return the stored status.
  ASSERT_EQ(0, mkdir("/var/lock/eth0-status.lock", 0777));
  const pid_t other = fork();
  if (other == 0) {
    sleep(2);
    rmdir("/var/lock/eth0-status.lock");
    _exit(0);
  }
  const auto t0 = Clock::now();
  EXPECT_EQ(1, netconfig_is_duplicated(0));
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(2));
  waitpid(other, nullptr, 0);
}

TEST_F(Iface, RenewWithoutAClientOrOnADownInterfaceRunsNothing) {
  // eth0 has no DHCP client after SetUp and eth2 is down; in both cases renew returns 0 without
  // running a command.
  EXPECT_EQ(0, netconfig_renew(0));
  EXPECT_EQ(0, netconfig_renew(2));
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
}

// The client is restarted with the script of the name server mode: the
// default script rewrites the name servers from the lease, the fixed one
// leaves them as set by hand.
TEST_F(Iface, RenewRestartsTheClientWithTheScriptOfTheNameServerMode) {
  struct Case {
    const char* resolv;  // before the renewal
    const char* script;
    bool rewritten;
  };
  const Case cases[] = {
      {"nameserver 10.0.0.9\n", "/usr/share/udhcpc/default1.script", true},
      {"# fixed DNS\nnameserver 10.0.0.9\n", "/usr/share/udhcpc/fixed_dns1.script", false},
  };
  // Both cases renew the same client, the second renewing the process that the first one started.
  const netconfig_address dhcp{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_address(&dhcp, 1));
  for (const Case& c : cases) {
    const pid_t before = wait_running("/var/run/udhcpc1.pid", "udhcpc");
    ASSERT_NE(0, before);
    // Written once the client has settled, so only the renewal's script can change it.
    write_file("/var/run/resolv.conf", c.resolv);
    panel::log_clear();
    ASSERT_EQ(0, netconfig_renew(1));
    const pid_t after = wait_running("/var/run/udhcpc1.pid", "udhcpc");
    ASSERT_NE(0, after) << c.script;
    EXPECT_NE(before, after) << c.script;
    // The old process must be gone by the time the new pid shows up.
    EXPECT_FALSE(exists("/proc/" + std::to_string(before) + "/cmdline")) << c.script;
    EXPECT_NE(std::string::npos, cmdline(after).find(c.script)) << cmdline(after);
    const std::string start =
        std::string("udhcpc -i eth1 -b -p /var/run/udhcpc1.pid -s ") + c.script;
    EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh udhcpc eth1", start}),
              panel::log_lines("system"));
    const std::string resolv = read_file("/var/run/resolv.conf");
    if (c.rewritten) {
      // The default script replaces the file with the two name servers from the lease.
      EXPECT_EQ("nameserver 192.168.1.1\nnameserver 192.168.1.2\n", resolv);
    } else {
      EXPECT_EQ(c.resolv, resolv);
    }
    netconfig_address got{};
    ASSERT_EQ(0, netconfig_get_address(&got, 1));
    EXPECT_EQ(1, got.mode);
    EXPECT_EQ("255.255.255.0", dotted(got.netmask));
  }
}

TEST_F(Iface, FixedNameServersNeedTheMarkerWithinTheFirst1024Bytes) {
  struct Case {
    const char* name;
    std::string resolv;  // "" : no file
    bool client;
    int n;
    int expected;
  };
  // The marker is 11 bytes long. At offset 1013 its last byte is byte 1024 and it counts; at
  // offset 1014 it runs one byte past and does not. NUL bytes before it do not end the search, and
  // with interface 3 the answer needs no client pid file.
  const std::string marker = "# fixed DNS";
  const Case cases[] = {
      {"marker, client", marker + "\n", true, 0, 1},
      {"marker, no client", marker + "\n", false, 0, 0},
      {"no marker, client", "nameserver 1.2.3.4\n", true, 0, 0},
      {"no file, client", "", true, 0, 0},
      {"marker, any interface", marker, false, 3, 1},
      {"no marker, any interface", "nameserver 1.2.3.4\n", false, 3, 0},
      {"marker after NUL bytes", std::string(100, '\0') + marker, true, 0, 1},
      {"marker ending at byte 1024", std::string(1024 - 11, 'x') + marker, true, 0, 1},
      {"marker across byte 1024", std::string(1024 - 10, 'x') + marker, true, 0, 0},
      {"marker after 1024 bytes", std::string(1024, ' ') + marker, true, 0, 0},
      {"1024 non-blank bytes", std::string(1024, 'n'), true, 0, 0},
  };
  for (const Case& c : cases) {
    std::system("rm -f /var/run/resolv.conf /var/run/udhcpc0.pid");
    if (!c.resolv.empty()) write_file("/var/run/resolv.conf", c.resolv);
    // Writes a pid file for eth0's client; the removal above cleared any earlier one.
    if (c.client) write_file("/var/run/udhcpc0.pid", "1\n");
    EXPECT_EQ(c.expected, dhcp_exist_with_fixed_dns(c.n)) << c.name;
  }
  std::system("rm -f /var/run/udhcpc0.pid");
}

// ---- time client

std::string ntp_command(const std::string& host, const std::string& value) {
  // The double spaces around each argument match the command text that the library logs.
  return "ntpclient -h  " + host + "  -t  " + value;
}

TEST_F(Iface, TimeClientAsksTheLanServerAndSetsNoClock) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.0")};
  // eth0 gets a fixed LAN address first so the time server can be reached.
  ASSERT_EQ(0, netconfig_set_address(&fixed, 0));
  panel::log_clear();
  EXPECT_EQ(0, netconfig_enable_ntpclient("10", kTimeServer));
  EXPECT_EQ(Lines{ntp_command(kTimeServer, "10")}, panel::log_lines("system"));
  // The simulated client logs its arguments and then a line with the measured offset and the
  // server it asked.
  const Lines said = panel::log_lines("ntpclient");
  ASSERT_EQ(2u, said.size());
  EXPECT_EQ("args -h 192.168.1.5 -t 10", said[0]);
  EXPECT_EQ(0u, said[1].find("offset ")) << said[1];
  EXPECT_NE(std::string::npos, said[1].find(" from 192.168.1.5")) << said[1];

  // A server that does not answer: the client's failure is the result.
  EXPECT_EQ(1 << 8, netconfig_enable_ntpclient("10", "192.168.1.6"));
}

TEST_F(Iface, TimeClientWithoutATextRunsNothing) {
  for (const auto& [first, second] : {std::pair<const char*, const char*>{nullptr, kTimeServer},
                                      {"10", nullptr},
                                      {nullptr, nullptr}}) {
    testing::internal::CaptureStdout();
    // Any null text makes the call print this message on stdout and return -1 before building a
    // command.
    EXPECT_EQ(-1, netconfig_enable_ntpclient(first, second));
    EXPECT_EQ("ntpclient param error !\n", testing::internal::GetCapturedStdout());
  }
  EXPECT_EQ(Lines{}, panel::log_lines("system"));
}

// Hostile texts reach the client as one argument each: nothing else runs,
// and the client sees exactly four arguments (it fails on any other count).
TEST_F(Iface, TimeClientTextsReachTheShellAsOneArgumentEach) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.0")};
  ASSERT_EQ(0, netconfig_set_address(&fixed, 0));
  struct Case {
    const char* value;
    const char* word;
  };
  // Each value must appear in the logged command as the given shell word: wrapped in single
  // quotes, with an inner quote written as '\''. The empty text becomes '' and a text of plain
  // characters, like the last case, stays bare.
  const Case cases[] = {
      {"1 2", "'1 2'"},
      {"it's \"x\"", "'it'\\''s \"x\"'"},
      {"1; touch /tmp/pwned", "'1; touch /tmp/pwned'"},
      {"$(touch /tmp/pwned)", "'$(touch /tmp/pwned)'"},
      {"`touch /tmp/pwned`", "'`touch /tmp/pwned`'"},
      {"1\ntouch /tmp/pwned", "'1\ntouch /tmp/pwned'"},
      {"1 > /tmp/pwned", "'1 > /tmp/pwned'"},
      {"", "''"},
      {"host.example-1:123", "host.example-1:123"},
  };
  for (const Case& c : cases) {
    panel::log_clear();
    // A result of 0 means the client saw exactly four arguments, since it fails on any other
    // count.
    EXPECT_EQ(0, netconfig_enable_ntpclient(c.value, kTimeServer)) << c.value;
    // The log keeps one line per command: a command with a line break shows
    // up to it.
    const std::string command = ntp_command(kTimeServer, c.word);
    EXPECT_EQ(Lines{command.substr(0, command.find('\n'))}, panel::log_lines("system")) << c.value;
    EXPECT_FALSE(exists("/tmp/pwned")) << c.value;
  }
  // The server text too: quoted, it reaches the client whole, which refuses
  // it as a server name.
  panel::log_clear();
  // system returns the wait status, so the client's exit code 2 shows up as 2 << 8; "-S" below is
  // also passed whole as the server and refused.
  EXPECT_EQ(2 << 8, netconfig_enable_ntpclient("10", "192.168.1.5; touch /tmp/pwned"));
  EXPECT_EQ(Lines{ntp_command("'192.168.1.5; touch /tmp/pwned'", "10")},
            panel::log_lines("system"));
  EXPECT_EQ(2 << 8, netconfig_enable_ntpclient("10", "-S"));
  EXPECT_FALSE(exists("/tmp/pwned"));
}

TEST_F(Iface, TimeClientCommandTooLongIsRefusedWhole) {
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.0")};
  ASSERT_EQ(0, netconfig_set_address(&fixed, 0));
  panel::log_clear();
  // The command buffer holds 255 characters.
  const std::size_t room = 255 - ntp_command(kTimeServer, "").size();
  EXPECT_EQ(0, netconfig_enable_ntpclient(std::string(room, '7').c_str(), kTimeServer));
  EXPECT_EQ(-1, netconfig_enable_ntpclient(std::string(room + 1, '7').c_str(), kTimeServer));
  // room - 1 spaces need two quote characters, which makes the command one character too long.
  EXPECT_EQ(-1, netconfig_enable_ntpclient(std::string(room - 1, ' ').c_str(), kTimeServer))
      << "fits only unquoted";
  EXPECT_EQ(-1, netconfig_enable_ntpclient("10", std::string(300, 'h').c_str()));
  // Only the first call logged a command; refused calls run nothing.
  EXPECT_EQ(Lines{ntp_command(kTimeServer, std::string(room, '7'))}, panel::log_lines("system"));
}

TEST_F(Iface, DisablingTheTimeClientEndsARunningOne) {
  // With no client running, the stop reports a nonzero result.
  EXPECT_NE(0, netconfig_disable_ntpclient()) << "none runs";

  // A client waiting for a server that does not answer.
  const pid_t caller = fork();
  // The child waits on the silent server and exits 0 only if the call returned 0.
  if (caller == 0) _exit(netconfig_enable_ntpclient("10", "192.168.1.6") == 0 ? 0 : 1);
  // Waits until the client process exists, so the stop has something to end.
  ASSERT_TRUE(wait_for([] { return std::system("pgrep -x ntpclient >/dev/null") == 0; }));
  const auto t0 = Clock::now();
  EXPECT_EQ(0, netconfig_disable_ntpclient());
  int status = 0;
  waitpid(caller, &status, 0);
  // The caller must return soon after the stop instead of waiting for the server's answer.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << "the caller returned early";
  EXPECT_EQ(1, WEXITSTATUS(status)) << "the call reports the stopped client";
  // Stopping is done by process name through killall, the last command logged.
  EXPECT_EQ("killall ntpclient", panel::log_lines("system").back());
}

}  // namespace
