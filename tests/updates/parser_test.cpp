// Network settings text and the boot information record built from it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Img_SwitchStart.h"
#include "libbroken.h"

namespace {

// Expected settings of one interface. The link and DHCP fields hold the raw character taken from
// the text, or 0 when none was taken.
struct Iface {
  std::string address, netmask, gateway;
  char autoneg = 0, speed = 0, duplex = 0, dhcp = 0;
};

// The text is parsed in full, including its terminating 0, and both interfaces are compared.
struct ParseCase {
  const char* name;
  std::string text;
  Iface eth0, eth1;
};

// Compares each parsed field with its expectation, labelling failures with the interface name.
void expect_iface(const Iface& want, const SwitchIfaceSettings& got, const char* which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(want.address, got.address);
  EXPECT_EQ(want.netmask, got.netmask);
  EXPECT_EQ(want.gateway, got.gateway);
  EXPECT_EQ(want.autoneg, got.autoneg);
  EXPECT_EQ(want.speed, got.speed);
  EXPECT_EQ(want.duplex, got.duplex);
  EXPECT_EQ(want.dhcp, got.dhcp);
}

const ParseCase kParseCases[] = {
    {"keys before any section belong to eth0",
     "IPAddress=192.168.1.10\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1.1\r\n"
     "AutoNegotiation=0\r\nLinkSpeed=1\r\nDuplexSetting=0\r\nDHCPClient=1\r\n",
     {"192.168.1.10", "255.255.255.0", "192.168.1.1", '0', '1', '0', '1'},
     {}},
    {"sections select the interface, also back again",
     "[Ethernet2]\r\nIPAddress=10.0.1.2\r\n[Ethernet1]\r\nIPAddress=10.0.0.2\r\n"
     "[Ethernet2]\r\nSubnetMask=255.255.0.0\r\n",
     {"10.0.0.2", "", "", 0, 0, 0, 0},
     {"10.0.1.2", "255.255.0.0", "", 0, 0, 0, 0}},
    {"text after a section name is ignored",
     "[Ethernet2] second port\r\nIPAddress=1.2.3.4\r\n",
     {},
     {"1.2.3.4", "", "", 0, 0, 0, 0}},
    {"15-character value is kept whole",
     "IPAddress=192.168.100.200\r\nSubnetMask=255.255.255.0\r\n",
     {"192.168.100.200", "255.255.255.0", "", 0, 0, 0, 0},
     {}},
    {"a longer value is cut to 15 characters, rest of its line ignored",
     "IPAddress=192.168.100.2001\r\nDefaultGateway=10.1.1.1 trailing\r\nLinkSpeed=0\r\n",
     {"192.168.100.200", "", "10.1.1.1 traili", 0, '0', 0, 0},
     {}},
    {"one-character key with nothing after = takes the CR and skips the next line",
     "AutoNegotiation=\r\nLinkSpeed=1\r\nDuplexSetting=1\r\n",
     {"", "", "", '\r', 0, '1', 0},
     {}},
    {"empty text value",
     "IPAddress=\r\nSubnetMask=255.0.0.0\r\n",
     {"", "255.0.0.0", "", 0, 0, 0, 0},
     {}},
    {"lines ended by LF alone are not ended",
     "IPAddress=10.0.0.1\nSubnetMask=255.0.0.0\nLinkSpeed=1\n",
     {"10.0.0.1\nSubnet", "", "", 0, 0, 0, 0},
     {}},
    {"a lone CR does not end a line",
     "IPAddress=1.2.3.4\rSubnetMask=255.0.0.0\r\nLinkSpeed=1\r\n",
     {"1.2.3.4", "", "", 0, '1', 0, 0},
     {}},
    {"values end at the end of the text",
     "DuplexSetting=1\r\nIPAddress=1.2.3.4",
     {"1.2.3.4", "", "", 0, 0, '1', 0},
     {}},
    {"a one-character key at the very end takes nothing",
     "IPAddress=1.2.3.4\r\nDHCPClient=",
     {"1.2.3.4", "", "", 0, 0, 0, 0},
     {}},
    {"keys must start the line and be spelled exactly",
     " IPAddress=1.1.1.1\r\nIPAddress = "
     "2.2.2.2\r\nipaddress=3.3.3.3\r\n[ethernet2]\r\nLinkSpeed=1\r\n",
     {"", "", "", 0, '1', 0, 0},
     {}},
    {"a repeated key: the last one wins",
     "IPAddress=1.1.1.1\r\nIPAddress=2.2.2.2\r\n",
     {"2.2.2.2", "", "", 0, 0, 0, 0},
     {}},
    {"0.0.0.0 and invalid texts are parsed as written",
     "IPAddress=0.0.0.0\r\n[Ethernet2]\r\nIPAddress=999.1.1.1\r\nDefaultGateway=;reboot\r\n",
     {"0.0.0.0", "", "", 0, 0, 0, 0},
     {"999.1.1.1", "", ";reboot", 0, 0, 0, 0}},
    {"blanks and tabs after a value are not part of it",
     "IPAddress=192.168.1.5 \r\nSubnetMask=255.255.255.0\t\r\n"
     "DefaultGateway=192.168.1.1 \t \r\n[Ethernet2]\r\nIPAddress=10.0.0.7\t\t\r\n",
     {"192.168.1.5", "255.255.255.0", "192.168.1.1", 0, 0, 0, 0},
     {"10.0.0.7", "", "", 0, 0, 0, 0}},
    {"blanks behind a value of 15 characters, and a value of blanks only",
     "IPAddress=192.168.100.200    \r\nDefaultGateway=   \r\nSubnetMask=1.2.3.4  x\r\n",
     {"192.168.100.200", "1.2.3.4  x", "", 0, 0, 0, 0},
     {}},
    {"blanks inside or before a value stay",
     "IPAddress= 10.0.0.1\r\nDefaultGateway=10.0 .0.1 \r\n",
     {" 10.0.0.1", "", "10.0 .0.1", 0, 0, 0, 0},
     {}},
    {"empty text", "", {}, {}},
};

TEST(NetworkText, ParsesTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    SwitchSettings settings;
    std::memset(&settings, 0x55, sizeof settings);  // the parser zeroes first
    // Passing size + 1 puts the terminating 0 inside the size the parser is given.
    Img_Parse_NetworkText(c.text.c_str(), c.text.size() + 1, &settings);
    expect_iface(c.eth0, settings.eth[0], "eth0");
    expect_iface(c.eth1, settings.eth[1], "eth1");
  }
}

TEST(NetworkText, StopsAtTheSizeItIsGiven) {
  // No 0 byte within the size: nothing behind it is read.
  const char text[] = "IPAddress=1.2.3.4\r\nLinkSpeed=1\r\n";
  SwitchSettings settings{};
  // 13 bytes reach only "IPAddress=1.2", so the address is cut there and the LinkSpeed key past
  // the size is never seen.
  Img_Parse_NetworkText(text, 13, &settings);
  EXPECT_STREQ("1.2", settings.eth[0].address);
  EXPECT_EQ(0, settings.eth[0].speed);
}

// --- boot information record ---

std::uint32_t ip(const char* text) {
  // Network-order value of a dotted address, as the record stores it; an invalid text fails the
  // test case.
  in_addr a{};
  EXPECT_EQ(1, inet_pton(AF_INET, text, &a)) << text;
  return a.s_addr;
}

// link supplies autoneg, speed and duplex as characters, each read only when the earlier ones
// exist. So "1" sets autoneg alone and "" sets none.
SwitchIfaceSettings iface(const char* address, const char* netmask, const char* gateway,
                          const char* link = "1", char dhcp = 0) {
  SwitchIfaceSettings s{};
  // At most 15 characters, as the parser leaves them; the rest stays 0.
  std::string(address).copy(s.address, sizeof s.address - 1);
  std::string(netmask).copy(s.netmask, sizeof s.netmask - 1);
  std::string(gateway).copy(s.gateway, sizeof s.gateway - 1);
  s.autoneg = link[0];
  s.speed = link[0] ? link[1] : 0;
  s.duplex = link[0] && link[1] ? link[2] : 0;
  s.dhcp = dhcp;
  return s;
}

struct EntryCase {
  const char* name;
  SwitchIfaceSettings in;
  IfaceEntry want;
};

TEST(SwitchRecord, InterfaceEntries) {
  const EntryCase cases[] = {
      {"valid settings",
       iface("192.168.1.50", "255.255.255.0", "192.168.1.1"),
       {0, ip("192.168.1.50"), ip("255.255.255.0"), ip("192.168.1.1"), 0}},
      {"no address", iface("", "255.255.255.0", "192.168.1.1"), {}},
      {"address 0.0.0.0", iface("0.0.0.0", "255.255.255.0", "192.168.1.1"), {}},
      {"address out of range", iface("999.1.1.1", "255.255.255.0", "192.168.1.1"), {}},
      {"short form that inet_addr would take", iface("10.1", "255.0.0.0", ""), {}},
      {"shell text", iface("1.2.3.4;reboot", "255.0.0.0", ""), {}},
      // The platform tools read a leading zero as octal: 010 would be 8.
      {"address with leading zeros", iface("192.168.001.010", "255.255.255.0", ""), {}},
      {"leading zeros in netmask and gateway",
       iface("10.1.2.3", "255.255.255.000", "10.1.2.01"),
       {0, ip("10.1.2.3"), ip("255.0.0.0"), 0, 0}},
      {"address cut by LF-only lines", iface("10.0.0.1\nSubnet", "", ""), {}},
      {"gateway 0.0.0.0",
       iface("10.0.0.5", "255.0.0.0", "0.0.0.0"),
       {0, ip("10.0.0.5"), ip("255.0.0.0"), 0, 0}},
      {"invalid gateway",
       iface("10.0.0.5", "255.0.0.0", "10.0.0.256"),
       {0, ip("10.0.0.5"), ip("255.0.0.0"), 0, 0}},
      {"empty netmask, class A address",
       iface("10.0.0.5", "", ""),
       {0, ip("10.0.0.5"), ip("255.0.0.0"), 0, 0}},
      {"invalid netmask, class B address",
       iface("172.16.3.4", "255.255.0", ""),
       {0, ip("172.16.3.4"), ip("255.255.0.0"), 0, 0}},
      {"non-contiguous netmask, class C address",
       iface("192.168.7.9", "255.0.255.0", "192.168.7.1"),
       {0, ip("192.168.7.9"), ip("255.255.255.0"), ip("192.168.7.1"), 0}},
      {"netmask 0.0.0.0",
       iface("192.168.7.9", "0.0.0.0", ""),
       {0, ip("192.168.7.9"), ip("255.255.255.0"), 0, 0}},
      {"DHCP without address counts as configured",
       iface("", "", "192.168.3.1", "011", '1'),
       {1, 0, 0, ip("192.168.3.1"), 1}},
      {"DHCP with an invalid address",
       iface("300.1.1.1", "255.0.0.0", "", "1", '1'),
       {1, 0, 0, 0, 0}},
      {"DHCP with address",
       iface("10.0.0.5", "255.255.0.0", "", "1", '1'),
       {1, ip("10.0.0.5"), ip("255.255.0.0"), 0, 0}},
      {"DHCP character other than 1", iface("", "", "192.168.3.1", "1", '2'), {}},
  };
  // Only eth[1] carries settings; eth[0] is all zero and must give an all-zero entry. The record
  // starts as 0x77 bytes so any field the builder leaves unset shows.
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchSettings settings{};
    settings.eth[1] = c.in;
    BootInfoRecord record;
    std::memset(&record, 0x77, sizeof record);
    // Start mode 0 returns 1, as the start-mode test below also expects.
    ASSERT_EQ(1, Img_Build_SwitchRecord(&settings, 0, "", &record));
    const IfaceEntry zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &record.eth[0], sizeof zero));
    EXPECT_EQ(c.want.dhcp, record.eth[1].dhcp);
    EXPECT_EQ(c.want.address, record.eth[1].address);
    EXPECT_EQ(c.want.netmask, record.eth[1].netmask);
    EXPECT_EQ(c.want.gateway, record.eth[1].gateway);
    EXPECT_EQ(c.want.linkmode, record.eth[1].linkmode);
  }
}

// Runs the parser and builder together: the trailing blanks the parser drops would otherwise make
// the addresses invalid for the builder.
TEST(SwitchRecord, TrailingBlanksKeepTheInterfaceConfigured) {
  const std::string text =
      "[Ethernet2]\r\nIPAddress=192.168.1.5 \r\nSubnetMask=255.255.255.0\t\r\n"
      "DefaultGateway=192.168.1.1 \r\n";
  SwitchSettings settings{};
  Img_Parse_NetworkText(text.c_str(), text.size() + 1, &settings);
  BootInfoRecord record{};
  ASSERT_EQ(1, Img_Build_SwitchRecord(&settings, 0, "", &record));
  EXPECT_EQ(ip("192.168.1.5"), record.eth[1].address);
  EXPECT_EQ(ip("255.255.255.0"), record.eth[1].netmask);
  EXPECT_EQ(ip("192.168.1.1"), record.eth[1].gateway);
}

// With autoneg '0', the speed and duplex characters 11, 10, 01 and 00 give modes 1 to 4 in that
// order. Autoneg '1', a missing character or any other character gives 0.
TEST(SwitchRecord, LinkModeFromCharacters) {
  const struct {
    const char* link;  // auto-negotiation, speed, duplex
    std::uint32_t mode;
  } cases[] = {
      {"1", 0},   {"100", 0}, {"011", 1}, {"010", 2}, {"001", 3}, {"000", 4},
      {"021", 0}, {"012", 0}, {"2", 0},   {"", 0},    {"0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    SwitchSettings settings{};
    settings.eth[0] = iface("10.0.0.1", "255.0.0.0", "", c.link);
    BootInfoRecord record{};
    // The return value is ignored; only the link mode is checked here.
    Img_Build_SwitchRecord(&settings, 0, "", &record);
    EXPECT_EQ(c.mode, record.eth[0].linkmode);
  }
}

// Mode 0 returns 1 with no source. Modes 1 and 2 return 2 with the path behind /misc/exsd or
// /misc/usb. Modes 5 and 255 return 0 and leave the whole record zero, interface entries included.
TEST(SwitchRecord, FlagAndInstallSourcePerStartMode) {
  // A 255-character path, which gives a 264-character source behind /misc/usb.
  const std::string long_path = "/" + std::string(254, 'p');
  const struct {
    std::int32_t mode;
    std::string path;
    int flag;
    std::string source;
    bool entries;
  } cases[] = {
      {0, "/pkg/a", 1, "", true},
      {1, "/pkg/a", 2, "/misc/exsd/pkg/a", true},
      {2, "/pkg/a", 2, "/misc/usb/pkg/a", true},
      {2, long_path, 2, "/misc/usb" + long_path, true},
      {5, "/pkg/a", 0, "", false},
      {255, "/pkg/a", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SwitchSettings settings{};
    settings.eth[0] = iface("10.0.0.1", "255.0.0.0", "10.0.0.254");
    BootInfoRecord record;
    // Starting from 0x77 bytes, the final comparison requires the builder to clear every byte it
    // does not set.
    std::memset(&record, 0x77, sizeof record);
    EXPECT_EQ(c.flag, Img_Build_SwitchRecord(&settings, c.mode, c.path.c_str(), &record));
    EXPECT_EQ(c.source, std::string(record.source));
    EXPECT_EQ(c.entries ? ip("10.0.0.1") : 0u, record.eth[0].address);
    // Everything else of the record is zero, the source padded with 0 bytes.
    BootInfoRecord expected{};
    expected.eth[0] = record.eth[0];
    // The bytes after the source text stay zero in expected, so padding other than 0 bytes would
    // fail.
    std::memcpy(expected.source, c.source.c_str(), c.source.size());
    EXPECT_EQ(0, std::memcmp(&expected, &record, sizeof record));
  }
}

}  // namespace
