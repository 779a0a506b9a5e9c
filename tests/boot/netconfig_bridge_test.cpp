// Bridge mode, port mapping and name servers on the simulated panel, through
// the real tools: bridge-utils brctl, busybox udhcpc and arping, ifplugd.
// Bridge cases run with eth1 on a segment of its own (host 192.168.1.60), a
// LAN host at 192.168.1.77 and the LAN's DHCP server; name server cases run
// with all ports on the LAN and its DHCP server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libnetconfig.h"
#include "panel.h"

namespace {

using Lines = std::vector<std::string>;

// The resolv.conf that the library writes and parses; the tests read it to see which name servers
// are in force.
constexpr char kResolv[] = "/var/run/resolv.conf";
constexpr char kBridgePid[] = "/var/run/udhcpcbr0.pid";
// The command line the library logs to stop the bridge's DHCP client. The two start lines below
// differ only in the script: default or fixed_dns.
const std::string kStopBridgeClient = "/usr/libexec/libnetconfig.sh udhcpc br0";
const std::string kStartDefault =
    "udhcpc -i br0 -b -p /var/run/udhcpcbr0.pid -s /usr/share/udhcpc/defaultbr0.script";
const std::string kStartFixed =
    "udhcpc -i br0 -b -p /var/run/udhcpcbr0.pid -s /usr/share/udhcpc/fixed_dnsbr0.script";

// inet_addr and inet_ntoa both work in network byte order, so dotted(ip(x)) gives back x.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }
std::string dotted(std::uint32_t a) { return inet_ntoa(in_addr{a}); }

// A file that cannot be opened reads as "missing", which no test expects as content, so an absent
// file and an empty one stay apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Truncates before writing, so shorter content never leaves a tail of the old file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Output of a shell command, trailing line feeds dropped.
std::string shell(const std::string& cmd) {
  // Output is gathered in chunks of up to 255 characters; when popen fails, the result is empty.
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int flags_of(const char* name) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  // Each query opens and closes its own datagram socket. A failed ioctl, as for an interface that
  // does not exist, gives -1.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  close(fd);
  return rc == 0 ? ifr.ifr_flags : -1;
}
// The check for above zero keeps -1, whose bits include IFF_UP, from reading as up.
bool is_up(const char* name) { return flags_of(name) > 0 && (flags_of(name) & IFF_UP); }
bool bridge_exists() { return flags_of("br0") >= 0; }

std::string ipv4_of(const char* name) {
  return shell(std::string("ip -o -4 address show dev ") + name +
               " 2>/dev/null | awk '{ print $4 }'");
}
// ls sorts the member names and xargs joins them with spaces, so a bridge bound as 1,0 still reads
// "eth0 eth1".
std::string members() { return shell("ls /sys/class/net/br0/brif 2>/dev/null | xargs"); }
std::string stp_state() { return read_file("/sys/class/net/br0/bridge/stp_state"); }
std::string mac_of(const char* name) {
  return read_file(std::string("/sys/class/net/") + name + "/address");
}

std::string cmdline_of(const std::string& pid) {
  // The command line has NUL separators, turned into spaces here. The pid of a process that has
  // ended gives an empty string.
  return shell("tr '\\0' ' ' </proc/" + pid + "/cmdline 2>/dev/null");
}
// The running process a pid file names. A DHCP client that goes to the
// background rewrites the file from its child, after its parent has ended:
// wait a little for a live process.
std::string pid_in(const char* file) {
  // Up to 100 tries 20 ms apart, about 2 s. A file that stays but names no live process gives
  // "dead"; no file gives "".
  for (int tries = 0; tries < 100 && exists(file); ++tries) {
    const std::string pid = shell(std::string("cat ") + file + " 2>/dev/null");
    if (!pid.empty() && !cmdline_of(pid).empty()) return pid;
    usleep(20000);
  }
  return exists(file) ? "dead" : "";
}
// Link monitors of ethN that run now, by their command lines.
bool monitor_present(int n) {
  // pgrep -a prints each ifplugd with its command line. The space after the number keeps eth1 from
  // matching eth10, and grep -c prints 0 when nothing matches.
  return shell("pgrep -a -x ifplugd | grep -c -- '-i eth" + std::to_string(n) + " '") != "0";
}
// A link monitor just started writes its pid file a moment after the command
// that started it returned: give it a few seconds.
bool monitor_runs(int n) {
  const std::string file = "/var/run/ifplugd.eth" + std::to_string(n) + ".pid";
  // Up to 250 tries 20 ms apart, about 5 s, until the pid file names a process whose comm is
  // ifplugd.
  for (int tries = 0; tries < 250; ++tries) {
    const std::string pid = exists(file) ? shell("cat " + file + " 2>/dev/null") : "";
    if (!pid.empty() && shell("cat /proc/" + pid + "/comm 2>/dev/null") == "ifplugd") return true;
    usleep(20000);
  }
  return false;
}

// The commands the library ran, as the simulator logged them under "system".
Lines commands() { return panel::log_lines("system"); }

// What the link monitors said lately, for a failure message.
std::string monitor_messages() {
  return shell("grep ifplugd " + panel::state_dir() + "/syslog | tail -n 8");
}

// Puts the panel back to no bridge, no clients, no files, eth0..eth2 up
// without addresses (eth2 up only where the run started it up).
void reset_network() {
  // Unbinding goes first so the library drops its own bridge. The shell then stops every DHCP
  // client and link monitor, deletes any bridge left, flushes addresses and removes the status,
  // lock and resolv.conf files.
  netconfig_bridge_unbind();
  std::system(
      "/usr/libexec/libnetconfig.sh udhcpc eth; /usr/libexec/libnetconfig.sh udhcpc br0;"
      "for n in 0 1 2; do /usr/libexec/libnetconfig.sh ifplugd eth$n; done;"
      "ip link set br0 down 2>/dev/null; ip link del br0 2>/dev/null;"
      "for n in 0 1 2; do ip addr flush dev eth$n; done; ip link set eth0 up; ip link set eth1 up;"
      "rm -rf /var/lock/br0-status* /var/lock/eth*-status* /var/run/resolv.conf");
  // These port table entries match eth0..eth2's own MAC addresses, so port n is ethN until a test
  // changes them.
  panel::set_config("PORT_MAC0", "02:50:53:00:00:10");
  panel::set_config("PORT_MAC1", "02:50:53:00:00:11");
  panel::set_config("PORT_MAC2", "02:50:53:00:00:12");
  // Cleared last, so the reset's own commands are not counted by the next test.
  panel::log_clear();
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { reset_network(); }
  void TearDown() override { reset_network(); }

  // A bridge over eth0 and eth1, up, with the log cleared.
  void bring_up(int stp = 0) {
    // Bind, then enable; the log is cleared afterwards so a test sees only its own commands.
    ASSERT_EQ(0, netconfig_bridge_bind(0, 1, stp));
    ASSERT_EQ(0, netconfig_enable_bridge());
    panel::log_clear();
  }
};

TEST_F(Bridge, BindJoinsBothMembersUpWithoutAddressesAndSetsSpanningTree) {
  struct Case {
    int a, b, stp;
    const char* stp_command;
    const char* stp_state;
  };
  // The second case binds in reverse order with stp 7, showing that a nonzero stp turns spanning
  // tree on and that members still list sorted.
  for (const Case& c :
       {Case{0, 1, 0, "brctl stp br0 off", "0\n"}, Case{1, 0, 7, "brctl stp br0 on", "1\n"}}) {
    SCOPED_TRACE(c.stp_command);
    // Links start down, so the test shows that the bind itself brings both members up.
    std::system("ip link set eth0 down; ip link set eth1 down");
    panel::log_clear();
    ASSERT_EQ(0, netconfig_bridge_bind(c.a, c.b, c.stp));
    const std::string first = "eth" + std::to_string(c.a), second = "eth" + std::to_string(c.b);
    EXPECT_EQ((Lines{"brctl addbr br0", "brctl addif br0 " + first, "brctl addif br0 " + second,
                     "ifconfig " + first + " 0.0.0.0 up", "ifconfig " + second + " 0.0.0.0 up",
                     c.stp_command}),
              commands());
    EXPECT_EQ("eth0 eth1", members());
    EXPECT_EQ(c.stp_state, stp_state());
    EXPECT_TRUE(is_up("eth0") && is_up("eth1"));
    EXPECT_EQ("", ipv4_of("eth0") + ipv4_of("eth1"));
    EXPECT_EQ(0, netconfig_is_enabled_bridge()) << "bound, not yet enabled";
    ASSERT_EQ(0, netconfig_bridge_unbind());
  }
}

TEST_F(Bridge, RefusedBindsRunNothing) {
  // The same port twice, a port above 2 and negative ports are all refused before any command
  // runs.
  const std::array<std::array<int, 2>, 6> refused{
      {{0, 0}, {2, 2}, {0, 3}, {3, 1}, {-1, 0}, {1, INT_MIN}}};
  for (const auto& r : refused)
    EXPECT_EQ(-1, netconfig_bridge_bind(r[0], r[1], 0)) << r[0] << "," << r[1];
  EXPECT_EQ(Lines{}, commands());

  ASSERT_EQ(0, netconfig_bridge_bind(0, 1, 0));
  panel::log_clear();
  // Any second bind fails while a bridge exists, even one naming the same ports, and the first
  // bridge keeps its members.
  EXPECT_EQ(-1, netconfig_bridge_bind(0, 2, 0)) << "a bridge exists";
  EXPECT_EQ(-1, netconfig_bridge_bind(0, 1, 0));
  EXPECT_EQ(Lines{}, commands());
  EXPECT_EQ("eth0 eth1", members());
}

TEST_F(Bridge, WithoutABridgeEveryOperationIsRefusedAndRunsNothing) {
  netconfig_address addr{0, ip("192.168.1.81"), ip("255.255.255.0")};
  unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
  const std::vector<std::pair<const char*, std::function<int()>>> ops{
      {"unbind", [] { return netconfig_bridge_unbind(); }},
      {"enable", [] { return netconfig_enable_bridge(); }},
      {"disable", [] { return netconfig_disable_bridge(); }},
      {"is_enabled", [] { return netconfig_is_enabled_bridge(); }},
      {"set_addr", [&] { return netconfig_set_addr_bridge(&addr); }},
      {"get_address", [&] { return netconfig_get_address_bridge(&addr); }},
      {"get_macaddress", [&] { return netconfig_get_macaddress_bridge(mac); }},
      {"renew", [] { return netconfig_renew_bridge(); }},
      {"is_duplicated", [] { return netconfig_is_duplicated_bridge(); }},
  };
  // A pid file alone does not count as a bridge: each operation still fails and nothing runs.
  std::system("touch /var/run/udhcpcbr0.pid");  // a client of another process's bridge
  panel::log_clear();
  for (const auto& [name, op] : ops) EXPECT_EQ(-1, op()) << name;
  EXPECT_EQ(Lines{}, commands());
  // With nullptr, the lookup of other duplicates returns 0 rather than -1.
  EXPECT_EQ(0, netconfig_get_duplicated_others_bridge(nullptr));
  EXPECT_EQ(1, mac[0]) << "untouched";
}

TEST_F(Bridge, UnbindRemovesTheBridgeAndTheStateGoesWithIt) {
  const netconfig_address dhcp{1, 0, 0};
  bring_up();
  // A DHCP client is started and then the bridge is disabled, so unbind must still stop the
  // client.
  ASSERT_EQ(0, netconfig_set_addr_bridge(&dhcp));
  ASSERT_TRUE(exists(kBridgePid));
  const std::string client = pid_in(kBridgePid);
  ASSERT_EQ(0, netconfig_disable_bridge());
  panel::log_clear();

  ASSERT_EQ(0, netconfig_bridge_unbind());
  // Unbind stops the bridge client first, removes each member, deletes the bridge and takes both
  // ports down.
  EXPECT_EQ((Lines{kStopBridgeClient, "brctl delif br0 eth0", "brctl delif br0 eth1",
                   "brctl delbr br0", "ifconfig eth0 down", "ifconfig eth1 down"}),
            commands());
  EXPECT_FALSE(bridge_exists());
  EXPECT_FALSE(exists(kBridgePid));
  EXPECT_EQ("", cmdline_of(client)) << "the bridge's client ended";
  EXPECT_FALSE(is_up("eth0") || is_up("eth1"));
  EXPECT_EQ(-1, netconfig_is_enabled_bridge());
  EXPECT_EQ(-1, netconfig_bridge_unbind());
  // After unbind, a fresh bind succeeds, here in reverse order.
  EXPECT_EQ(0, netconfig_bridge_bind(1, 0, 0)) << "a new bridge may be made";
}

TEST_F(Bridge, UnbindRemovesAnEnabledBridgeWithItsAddressToo) {
  bring_up();
  const netconfig_address fixed{0, ip("192.168.1.83"), ip("255.255.255.0")};
  // An enabled bridge with a fixed address is removed by the same command sequence.
  ASSERT_EQ(0, netconfig_set_addr_bridge(&fixed));
  ASSERT_EQ("192.168.1.83/24", ipv4_of("br0"));
  panel::log_clear();
  ASSERT_EQ(0, netconfig_bridge_unbind());
  EXPECT_EQ((Lines{kStopBridgeClient, "brctl delif br0 eth0", "brctl delif br0 eth1",
                   "brctl delbr br0", "ifconfig eth0 down", "ifconfig eth1 down"}),
            commands());
  EXPECT_FALSE(bridge_exists());
}

TEST_F(Bridge, EnableStartsBothLinkMonitorsAndDisableStopsThem) {
  ASSERT_EQ(0, netconfig_bridge_bind(0, 1, 0));
  panel::log_clear();
  ASSERT_EQ(0, netconfig_enable_bridge());
  // Enable first stops any monitor of each member, then starts one per member with the bridge's
  // action script.
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh ifplugd eth0",
                   "/usr/libexec/libnetconfig.sh ifplugd eth1",
                   "ifplugd -i eth0 -m ethtool -r /etc/ifplugd/ifplugdbr0.action",
                   "ifplugd -i eth1 -m ethtool -r /etc/ifplugd/ifplugdbr0.action"}),
            commands());
  EXPECT_EQ(1, netconfig_is_enabled_bridge());
  EXPECT_TRUE(is_up("br0"));
  // Enabling writes OK to the bridge's status file.
  EXPECT_EQ("OK", read_file("/var/lock/br0-status"));
  EXPECT_TRUE(monitor_runs(0)) << monitor_messages();
  EXPECT_TRUE(monitor_runs(1)) << monitor_messages();
  EXPECT_TRUE(monitor_present(0) && monitor_present(1));
  EXPECT_NE(std::string::npos,
            cmdline_of(pid_in("/var/run/ifplugd.eth1.pid")).find("ifplugdbr0.action"));

  panel::log_clear();
  ASSERT_EQ(0, netconfig_disable_bridge());
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh ifplugd eth0",
                   "/usr/libexec/libnetconfig.sh ifplugd eth1"}),
            commands());
  EXPECT_EQ(0, netconfig_is_enabled_bridge());
  EXPECT_FALSE(monitor_present(0) || monitor_present(1));
}

TEST_F(Bridge, AMemberMissingFromThePortTableGetsNoLinkMonitor) {
  // eth1's port entry no longer matches its MAC, so eth1 is a member without a port, and enable
  // neither stops nor starts a monitor for it.
  panel::set_config("PORT_MAC1", "02:50:53:00:00:99");
  ASSERT_EQ(0, netconfig_bridge_bind(0, 1, 0));
  panel::log_clear();
  ASSERT_EQ(0, netconfig_enable_bridge());
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh ifplugd eth0",
                   "ifplugd -i eth0 -m ethtool -r /etc/ifplugd/ifplugdbr0.action"}),
            commands());
  EXPECT_TRUE(monitor_runs(0)) << monitor_messages();
  EXPECT_FALSE(monitor_present(1));
}

TEST_F(Bridge, FixedAddressIsProbedSetAndAnnounced) {
  bring_up();
  const netconfig_address fixed{0, ip("192.168.1.81"), ip("255.255.255.128")};
  ASSERT_EQ(0, netconfig_set_addr_bridge(&fixed));
  // A fixed address stops any bridge client and probes for a duplicate with arping -D. Only then
  // does it set the address and announce it with arping -U.
  EXPECT_EQ((Lines{kStopBridgeClient, "arping -q -D -c 1 -I br0 192.168.1.81",
                   "arping -q -U -c 1 -I br0 192.168.1.81"}),
            commands());
  EXPECT_EQ("192.168.1.81/25", ipv4_of("br0"));
  EXPECT_EQ("OK", read_file("/var/lock/br0-status"));
  EXPECT_EQ(0, netconfig_is_duplicated_bridge());

  // 9 in every field shows that each one is overwritten.
  netconfig_address got{9, 9, 9};
  ASSERT_EQ(0, netconfig_get_address_bridge(&got));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ("192.168.1.81", dotted(got.address));
  EXPECT_EQ("255.255.255.128", dotted(got.netmask));
}

TEST_F(Bridge, AnAddressHeldOnEitherSegmentIsRecordedAndNotTaken) {
  bring_up();
  // 192.168.1.77 sits on the LAN behind eth0, 192.168.1.60 on eth1's segment.
  for (const char* held : {"192.168.1.77", "192.168.1.60"}) {
    SCOPED_TRACE(held);
    // The status is reset to 0 before each case, so NG must come from this probe.
    duplicate_set_status_bridge(0);
    panel::log_clear();
    const netconfig_address fixed{0, ip(held), ip("255.255.255.0")};
    ASSERT_EQ(0, netconfig_set_addr_bridge(&fixed));
    // The probe finds the address taken, so no announce follows, no address is set and the status
    // turns to NG.
    EXPECT_EQ((Lines{kStopBridgeClient, std::string("arping -q -D -c 1 -I br0 ") + held}),
              commands());
    EXPECT_EQ("", ipv4_of("br0"));
    EXPECT_EQ("NG", read_file("/var/lock/br0-status"));
    EXPECT_EQ(1, netconfig_is_duplicated_bridge());
  }
}

TEST_F(Bridge, DhcpLeaseFromTheLanAndItsNameServers) {
  bring_up();
  // In DHCP mode, the address and netmask passed are ignored.
  const netconfig_address dhcp{1, ip("1.2.3.4"), 0};
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, netconfig_set_addr_bridge(&dhcp));
  std::printf("bridge lease in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count()));
  // Only the client start with the default script is logged.
  EXPECT_EQ(Lines{kStartDefault}, commands());
  ASSERT_TRUE(exists(kBridgePid));
  EXPECT_NE(std::string::npos, cmdline_of(pid_in(kBridgePid)).find("defaultbr0.script"));
  const std::string lease = ipv4_of("br0");
  EXPECT_EQ(0u, lease.rfind("192.168.1.1", 0)) << lease;
  EXPECT_EQ("nameserver 192.168.1.1\nnameserver 192.168.1.2\n", read_file(kResolv));

  netconfig_address got{};
  ASSERT_EQ(0, netconfig_get_address_bridge(&got));
  EXPECT_EQ(1, got.mode);
  // ipv4_of includes the prefix, so the reported address needs "/24" appended to compare.
  EXPECT_EQ(lease, dotted(got.address) + "/24");
  EXPECT_EQ("255.255.255.0", dotted(got.netmask));

  unsigned char mac[6];
  ASSERT_EQ(0, netconfig_get_macaddress_bridge(mac));
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  // The sysfs address file ends in a line feed.
  EXPECT_EQ(mac_of("br0"), std::string(text) + "\n");

  panel::log_clear();
  // A second DHCP request while the client runs starts nothing. Mode 2 is neither fixed nor DHCP
  // and is refused.
  ASSERT_EQ(0, netconfig_set_addr_bridge(&dhcp));
  EXPECT_EQ(Lines{}, commands()) << "a running client is kept";
  const netconfig_address odd{2, 0, 0};
  EXPECT_EQ(-1, netconfig_set_addr_bridge(&odd));
}

TEST_F(Bridge, DownBridgeAnswersWithItsState) {
  // Bound but never enabled, so the bridge is down.
  ASSERT_EQ(0, netconfig_bridge_bind(0, 1, 0));
  panel::log_clear();
  const netconfig_address fixed{0, ip("192.168.1.82"), ip("255.255.255.0")};
  // On a bridge that is down, setting an address returns 0 without running anything.
  EXPECT_EQ(0, netconfig_set_addr_bridge(&fixed));
  netconfig_address got{9, 9, 9};
  EXPECT_EQ(0, netconfig_get_address_bridge(&got));
  // All three fields, set to 9, are expected back as 0, checked through their sum. Renew also
  // returns 0 and nothing runs.
  EXPECT_EQ(0, got.mode + static_cast<int>(got.address) + static_cast<int>(got.netmask));
  EXPECT_EQ(0, netconfig_renew_bridge());
  EXPECT_EQ(Lines{}, commands());
  // A null argument gives -1 even while the bridge exists.
  EXPECT_EQ(-1, netconfig_set_addr_bridge(nullptr));
  EXPECT_EQ(-1, netconfig_get_address_bridge(nullptr));
  EXPECT_EQ(-1, netconfig_get_macaddress_bridge(nullptr));
}

TEST_F(Bridge, RenewRestartsTheClientWithTheScriptOfTheNameServerMode) {
  bring_up();
  // Without a running client, renew returns 0 and runs nothing.
  EXPECT_EQ(0, netconfig_renew_bridge());
  EXPECT_EQ(Lines{}, commands()) << "no client, nothing to renew";

  const netconfig_address dhcp{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_addr_bridge(&dhcp));
  struct Case {
    const char* resolv;  // nullptr: leave as the client wrote it
    // Refers to the namespace-scope start lines, which outlive the loop.
    const std::string& start;
    const char* script;
  };
  // The first renew keeps the resolv.conf the lease wrote and restarts with the default script.
  // The second writes the fixed marker first, so the restart picks the fixed_dns script.
  for (const Case& c :
       {Case{nullptr, kStartDefault, "defaultbr0.script"},
        Case{"# fixed DNS\nnameserver 10.0.0.53\n", kStartFixed, "fixed_dnsbr0.script"}}) {
    SCOPED_TRACE(c.script);
    if (c.resolv) write_file(kResolv, c.resolv);
    const std::string before = pid_in(kBridgePid);
    panel::log_clear();
    ASSERT_EQ(0, netconfig_renew_bridge());
    EXPECT_EQ((Lines{kStopBridgeClient, c.start}), commands());
    const std::string after = pid_in(kBridgePid);
    // Each renew ends the old client and starts another, so the pid changes and the old process is
    // gone.
    EXPECT_NE(before, after);
    EXPECT_NE(std::string::npos, cmdline_of(after).find(c.script)) << cmdline_of(after);
    EXPECT_EQ("", cmdline_of(before));
  }
  EXPECT_EQ("# fixed DNS\nnameserver 10.0.0.53\n", read_file(kResolv))
      << "fixed servers survive the lease";
}

TEST_F(Bridge, StatusWaitsForAHeldLockAndReadsTheConflict) {
  bring_up();
  const netconfig_address held{0, ip("192.168.1.77"), ip("255.255.255.0")};
  ASSERT_EQ(0, netconfig_set_addr_bridge(&held));
  // The status lock is a directory. Creating it here makes this process the holder until the child
  // removes it 2 s later.
  ASSERT_EQ(0, mkdir("/var/lock/br0-status.lock", 0777));
  const pid_t holder = fork();
  if (holder == 0) {
    sleep(2);
    rmdir("/var/lock/br0-status.lock");
    _exit(0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  // The read waits for the lock, at least 2 s and under 8 s, then returns the NG written by the
  // probe of the held address.
  EXPECT_EQ(1, netconfig_is_duplicated_bridge());
  const auto waited = std::chrono::steady_clock::now() - t0;
  waitpid(holder, nullptr, 0);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(8));
  EXPECT_FALSE(exists("/var/lock/br0-status.lock")) << "released";
}

TEST_F(Bridge, StatusLockOfAHolderThatDiedIsTakenOver) {
  bring_up();
  ASSERT_EQ(0, duplicate_set_status_bridge(1));
  const pid_t holder = fork();
  if (holder == 0) {
    // The child takes the bridge's status lock through the library and dies by SIGKILL, so it
    // never releases the lock.
    exclusive_lock("/var/lock/br0-status.lock");
    kill(getpid(), SIGKILL);  // dies holding the bridge's lock
  }
  int status = 0;
  ASSERT_EQ(holder, waitpid(holder, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(exists("/var/lock/br0-status.lock")) << "left behind";
  const auto t0 = std::chrono::steady_clock::now();
  // The orphaned lock is taken over quickly and is gone after the read.
  EXPECT_EQ(1, netconfig_is_duplicated_bridge());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3))
      << "not the 10 s of an unknown lock";
  EXPECT_FALSE(exists("/var/lock/br0-status.lock"));
}

TEST_F(Bridge, StatusFileContents) {
  bring_up();
  struct Case {
    const char* content;  // nullptr: no file
    int expected;
  };
  // No file or OK gives 0, and content starting with NG gives 1 whatever follows. Lowercase, a
  // single letter or an empty file give -1.
  for (const Case& c : {Case{nullptr, 0}, Case{"OK", 0}, Case{"NG", 1}, Case{"NGxx", 1},
                        Case{"ok", -1}, Case{"N", -1}, Case{"", -1}}) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    unlink("/var/lock/br0-status");
    if (c.content) write_file("/var/lock/br0-status", c.content);
    EXPECT_EQ(c.expected, netconfig_is_duplicated_bridge());
  }
  // Only 0 and 1 can be written.
  EXPECT_EQ(-1, duplicate_set_status_bridge(2));
  EXPECT_EQ(-1, duplicate_set_status_bridge(-1));
  // Written in place from the start, two letters, no terminator.
  write_file("/var/lock/br0-status", "xxxx");
  // The two letters replace the first two of four, leaving "NGxx".
  ASSERT_EQ(0, duplicate_set_status_bridge(1));
  EXPECT_EQ("NGxx", read_file("/var/lock/br0-status"));
  // A symbolic link at the status path is not followed.
  unlink("/var/lock/br0-status");
  write_file("/var/lock/elsewhere", "keep");
  ASSERT_EQ(0, symlink("/var/lock/elsewhere", "/var/lock/br0-status"));
  // With a symbolic link at the status path, the write returns -1 and the link's target keeps its
  // content.
  EXPECT_EQ(-1, duplicate_set_status_bridge(0));
  EXPECT_EQ("keep", read_file("/var/lock/elsewhere"));
  unlink("/var/lock/br0-status");
}

class PortMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_network(); }
  // Undoes the renaming and MAC change that PortMap tests make, before the usual reset.
  void TearDown() override {
    std::system(
        "ip link set eth9 name eth2 2>/dev/null; ip link set eth1 address 02:50:53:00:00:11");
    reset_network();
  }
};

TEST_F(PortMap, PermutedPortsAndAPortOfNoInterface) {
  // port 0 is eth2, port 1 is eth0, port 2 belongs to no interface
  panel::set_config("PORT_MAC0", "02:50:53:00:00:12");
  panel::set_config("PORT_MAC1", "02:50:53:00:00:10");
  panel::set_config("PORT_MAC2", "02:50:53:00:00:99");
  // physical_of[n] is the port of ethN: eth0's MAC ...10 is port 1, and eth1's ...11 is in no
  // entry. interface_of[n] is the interface of port n: port 2's MAC belongs to none.
  const std::array<int, 3> physical_of{1, -1, 0};
  const std::array<int, 3> interface_of{2, 0, -1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(physical_of[i], netconfig_get_physical_number(i)) << "eth" << i;
    EXPECT_EQ(interface_of[i], netconfig_get_interface_number(i)) << "port " << i;
  }
  // The interface's own MAC decides: eth1 takes the MAC of port 2.
  std::system("ip link set eth1 address 02:50:53:00:00:99");
  EXPECT_EQ(2, netconfig_get_physical_number(1));
  EXPECT_EQ(1, netconfig_get_interface_number(2));
  // Numbers outside 0..2 give -1 both ways.
  for (int bad : {-1, 3, INT_MIN}) {
    EXPECT_EQ(-1, netconfig_get_physical_number(bad));
    EXPECT_EQ(-1, netconfig_get_interface_number(bad));
  }
}

TEST_F(PortMap, AnInterfaceWithoutMacMatchesAPortOfZeros) {
  // Renaming eth2 to eth9 leaves no interface named eth2. A port entry of zeros then maps to
  // interface 2, while the physical lookup of eth2 gives -1.
  std::system("ip link set eth2 down; ip link set eth2 name eth9");
  panel::set_config("PORT_MAC0", "00:00:00:00:00:00");
  EXPECT_EQ(2, netconfig_get_interface_number(0));
  EXPECT_EQ(-1, netconfig_get_physical_number(2)) << "an unreadable MAC has no port";
}

TEST_F(PortMap, ADeviceThatIsMissingMapsNothing) {
  // Without the hardware description, neither lookup works. After plugging it back in, eth0 maps
  // to port 0 again.
  panel::device_unplug("hwinfo");
  EXPECT_EQ(-1, netconfig_get_physical_number(0));
  EXPECT_EQ(-1, netconfig_get_interface_number(0));
  panel::device_plug("hwinfo");
  EXPECT_EQ(0, netconfig_get_physical_number(0));
}

// ---- name servers (all ports on the LAN)

std::string client_script(int n) {
  // "/usr/share/udhcpc/" is 18 characters, so the script name runs from there to the next space,
  // for example fixed_dns1.script.
  const std::string pid = pid_in(("/var/run/udhcpc" + std::to_string(n) + ".pid").c_str());
  const std::string cmd = cmdline_of(pid);
  const std::size_t at = cmd.rfind("/usr/share/udhcpc/");
  // "none" when there is no pid file; the whole command line when it has no script path.
  return pid.empty()               ? "none"
         : at == std::string::npos ? cmd
                                   : cmd.substr(at + 18, cmd.find(' ', at) - at - 18);
}

class NameServers : public ::testing::Test {
 protected:
  void SetUp() override { reset_network(); }
  void TearDown() override { reset_network(); }
};

TEST_F(NameServers, FileWrittenForFixedServers) {
  struct Case {
    const char* first;
    const char* second;
    const char* file;
  };
  // A zero first server writes only the marker, even with a nonzero second one; a zero second
  // server is left out.
  for (const Case& c : {Case{"192.168.0.1", "0.0.0.0", "# fixed DNS\nnameserver 192.168.0.1\n"},
                        Case{"0.0.0.0", "192.168.0.2", "# fixed DNS\n"},
                        Case{"10.0.0.53", "10.0.0.54",
                             "# fixed DNS\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n"}}) {
    SCOPED_TRACE(c.file);
    // 3000 bytes of x would show through if the new file were written in place instead of
    // truncated.
    write_file(kResolv, std::string(3000, 'x'));  // truncated, not overwritten in place
    ASSERT_EQ(0, resolv_conf_create(ip(c.first), ip(c.second)));
    EXPECT_EQ(c.file, read_file(kResolv));
  }
  struct stat st {};
  ASSERT_EQ(0, stat(kResolv, &st));
  // umask can only be read by setting it, so it is set to 0 and restored at once. The file is
  // expected with 0666 less the mask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666u & ~mask, st.st_mode & 0777u);
}

TEST_F(NameServers, ParsingStaysWithinTheBytesRead) {
  struct Case {
    const char* name;
    std::string file;  // "missing": no file
    int result;
    const char* first;
    const char* second;
  };
  // 11 + 1013 = 1024 bytes: one token filling the whole read.
  const std::string long_token = "nameserver " + std::string(1013, '1');
  // The parser reads at most 1024 bytes and takes nameserver lines from the start. A comment
  // between two servers ends the reading, while the fixed marker before them does not. A bad
  // second server still keeps the first, and reading stops at a NUL byte after the first server.
  const std::vector<Case> cases{
      {"no file", "missing", 0, "0.0.0.0", "0.0.0.0"},
      {"two servers", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 0, "10.0.0.1", "10.0.0.2"},
      {"marker first", "# fixed DNS\nnameserver 10.0.0.1\n", 0, "10.0.0.1", "0.0.0.0"},
      {"comment between", "nameserver 10.0.0.1\n# backup\nnameserver 10.0.0.2\n", 0, "10.0.0.1",
       "0.0.0.0"},
      {"bad first", "nameserver dns.example\nnameserver 10.0.0.2\n", -1, "0.0.0.0", "0.0.0.0"},
      {"bad second", "nameserver 10.0.0.1\nnameserver 10.0.0.x\n", -1, "10.0.0.1", "0.0.0.0"},
      {"no nameserver line", "search plant.local\n", 0, "0.0.0.0", "0.0.0.0"},
      {"1024 non-blank bytes", std::string(1024, 'n'), 0, "0.0.0.0", "0.0.0.0"},
      {"1024 bytes, one long token", long_token, -1, "0.0.0.0", "0.0.0.0"},
      {"address cut by the field", "nameserver 192.168.100.1001\n", -1, "0.0.0.0", "0.0.0.0"},
      {"line beyond 1024 bytes", std::string(1020, '#') + "\nnameserver 10.0.0.1\n", 0, "0.0.0.0",
       "0.0.0.0"},
      {"address cut at 1024", std::string(1008, '#') + "\nnameserver 10.0.0.123\n", -1, "0.0.0.0",
       "0.0.0.0"},
      {"address ends the file at 1023", std::string(1007, '#') + "\nnameserver 10.0", 0, "10.0.0.0",
       "0.0.0.0"},
      {"NUL bytes", std::string("\0\0nameserver 10.0.0.1\0nameserver 10.0.0.2", 41), 0, "10.0.0.1",
       "0.0.0.0"},
  };
  // In "address cut at 1024", 1008 + 1 + 11 = 1020 bytes come before the address, so only "10.0"
  // is read, it reaches the read's end and fails with -1. With 1007 # the file ends at 1023 and
  // "10.0" parses as 10.0.0.0. In "line beyond 1024", 1021 bytes leave only "nam" of the next
  // line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(kResolv);
    if (c.file != "missing") write_file(kResolv, c.file);
    std::uint32_t first = 9, second = 9;
    // The outputs start at 9 and come back zero for every server not parsed, even on failure.
    EXPECT_EQ(c.result, resolv_conf_parse(&first, &second));
    EXPECT_EQ(c.first, dotted(first));
    EXPECT_EQ(c.second, dotted(second));

    netconfig_nameserver got{7, 7, 7};
    // The getter returns 0 even when the parse fails, and reports the same servers.
    EXPECT_EQ(0, netconfig_get_nameserver(&got)) << "the file's faults are not the caller's";
    EXPECT_EQ(0, got.mode) << "no DHCP client runs";
    EXPECT_EQ(c.first, dotted(got.first));
    EXPECT_EQ(c.second, dotted(got.second));
  }
}

TEST_F(NameServers, ModeFollowsTheRunningClientsAndTheMarker) {
  netconfig_nameserver got{};
  // dhcp_start(0) runs eth0's client, whose lease writes the LAN's two servers. While a client
  // runs and the file lacks the marker, the mode is 1.
  ASSERT_EQ(0, dhcp_start(0));
  ASSERT_EQ(0, netconfig_get_nameserver(&got));
  EXPECT_EQ(1, got.mode);
  EXPECT_EQ("192.168.1.1", dotted(got.first));
  EXPECT_EQ("192.168.1.2", dotted(got.second));
  // Writing the marker switches the reported mode to 0 even with the client running.
  write_file(kResolv, "# fixed DNS\nnameserver 10.0.0.53\n");
  ASSERT_EQ(0, netconfig_get_nameserver(&got));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ("10.0.0.53", dotted(got.first));
  EXPECT_EQ(-1, netconfig_get_nameserver(nullptr));
  EXPECT_EQ(-1, netconfig_set_nameserver(nullptr));
}

TEST_F(NameServers, FixedWhileOnlyEth1sClientRunsRestartsThatOneWithTheFixedScript) {
  ASSERT_EQ(0, dhcp_start(1));
  const std::string before = pid_in("/var/run/udhcpc1.pid");
  ASSERT_EQ("nameserver 192.168.1.1\nnameserver 192.168.1.2\n", read_file(kResolv));
  panel::log_clear();

  const netconfig_nameserver fixed{0, ip("10.0.0.53"), ip("10.0.0.54")};
  // Setting fixed servers stops every eth client and the bridge client, makes /var/run and writes
  // the file. Only eth1's client is then restarted, with its fixed_dns script.
  ASSERT_EQ(0, netconfig_set_nameserver(&fixed));
  EXPECT_EQ(
      (Lines{"/usr/libexec/libnetconfig.sh udhcpc eth", kStopBridgeClient, "mkdir /var/run",
             "udhcpc -i eth1 -b -p /var/run/udhcpc1.pid -s /usr/share/udhcpc/fixed_dns1.script"}),
      commands());
  EXPECT_NE(before, pid_in("/var/run/udhcpc1.pid"));
  EXPECT_EQ("fixed_dns1.script", client_script(1));
  EXPECT_EQ("none", client_script(0)) << "eth0's client did not run and is not started";
  EXPECT_EQ("# fixed DNS\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n", read_file(kResolv))
      << "the new lease left the fixed servers alone";

  netconfig_nameserver got{};
  ASSERT_EQ(0, netconfig_get_nameserver(&got));
  EXPECT_EQ(0, got.mode);
  EXPECT_EQ("10.0.0.54", dotted(got.second));

  // Back to the servers of the lease.
  panel::log_clear();
  const netconfig_nameserver from_dhcp{1, 0, 0};
  // Back to DHCP: the same stops, but no mkdir, and eth1's client restarts with the default
  // script, whose lease rewrites the file.
  ASSERT_EQ(0, netconfig_set_nameserver(&from_dhcp));
  EXPECT_EQ(
      (Lines{"/usr/libexec/libnetconfig.sh udhcpc eth", kStopBridgeClient,
             "udhcpc -i eth1 -b -p /var/run/udhcpc1.pid -s /usr/share/udhcpc/default1.script"}),
      commands());
  EXPECT_EQ("default1.script", client_script(1));
  EXPECT_EQ("nameserver 192.168.1.1\nnameserver 192.168.1.2\n", read_file(kResolv));
  ASSERT_EQ(0, netconfig_get_nameserver(&got));
  EXPECT_EQ(1, got.mode);
  EXPECT_EQ("192.168.1.1", dotted(got.first));
}

TEST_F(NameServers, WithoutAnyClient) {
  write_file(kResolv, "nameserver 10.9.9.9\n");
  const netconfig_nameserver from_dhcp{1, 0, 0};
  // DHCP mode needs a running client; without one it fails and leaves the file alone.
  EXPECT_EQ(-1, netconfig_set_nameserver(&from_dhcp));
  EXPECT_EQ("nameserver 10.9.9.9\n", read_file(kResolv)) << "untouched";
  EXPECT_EQ(Lines{}, commands());

  const netconfig_nameserver fixed{0, ip("192.168.0.1"), 0};
  // Fixed servers need no client: only /var/run is made before the file is written.
  ASSERT_EQ(0, netconfig_set_nameserver(&fixed));
  EXPECT_EQ(Lines{"mkdir /var/run"}, commands()) << "no client to stop or restart";
  EXPECT_EQ("# fixed DNS\nnameserver 192.168.0.1\n", read_file(kResolv));
  const netconfig_nameserver odd{2, 0, 0};
  EXPECT_EQ(-1, netconfig_set_nameserver(&odd));
}

TEST_F(NameServers, WithNoInterfaceUpNothingChanges) {
  // With every port down, setting fixed servers returns 0 but writes and runs nothing. The getter
  // reports the first server as 0 despite the file.
  std::system("ip link set eth0 down; ip link set eth1 down; ip link set eth2 down");
  write_file(kResolv, "nameserver 10.9.9.9\n");
  panel::log_clear();
  const netconfig_nameserver fixed{0, ip("192.168.0.1"), 0};
  EXPECT_EQ(0, netconfig_set_nameserver(&fixed));
  netconfig_nameserver got{5, 5, 5};
  EXPECT_EQ(0, netconfig_get_nameserver(&got));
  EXPECT_EQ(0u, got.first);
  EXPECT_EQ("nameserver 10.9.9.9\n", read_file(kResolv));
  EXPECT_EQ(Lines{}, commands());
}

TEST_F(NameServers, BridgeClientFollowsTheModeToo) {
  ASSERT_EQ(0, netconfig_bridge_bind(0, 1, 0));
  ASSERT_EQ(0, netconfig_enable_bridge());
  const netconfig_address dhcp{1, 0, 0};
  ASSERT_EQ(0, netconfig_set_addr_bridge(&dhcp));
  panel::log_clear();
  const netconfig_nameserver fixed{0, ip("10.0.0.53"), 0};
  // The bridge's client restarts with the bridge's fixed_dns script, and
  // dhcp_exist_with_fixed_dns_bridge reports 1 while it runs.
  ASSERT_EQ(0, netconfig_set_nameserver(&fixed));
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh udhcpc eth", kStopBridgeClient, "mkdir /var/run",
                   kStartFixed}),
            commands());
  EXPECT_NE(std::string::npos, cmdline_of(pid_in(kBridgePid)).find("fixed_dnsbr0.script"));
  EXPECT_EQ(1, dhcp_exist_with_fixed_dns_bridge());
  panel::log_clear();
  const netconfig_nameserver from_dhcp{1, 0, 0};
  // Back to DHCP, the bridge client restarts with the default script, and its lease brings the
  // LAN's servers back.
  ASSERT_EQ(0, netconfig_set_nameserver(&from_dhcp));
  EXPECT_EQ((Lines{"/usr/libexec/libnetconfig.sh udhcpc eth", kStopBridgeClient, kStartDefault}),
            commands());
  EXPECT_EQ(0, dhcp_exist_with_fixed_dns_bridge());
  EXPECT_EQ("nameserver 192.168.1.1\nnameserver 192.168.1.2\n", read_file(kResolv));
}

}  // namespace
