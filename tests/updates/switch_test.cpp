// The image switch procedure on a simulated panel: what it leaves in SRAM,
// which commands it runs and in what order. Runs inside the panel simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Img_CommFunction.h"
#include "Img_SwitchStart.h"
#include "panel.h"
#include "record_bytes.h"

namespace {

using recordbytes::Bytes;
using recordbytes::word;

// Expected contents of one 20-byte interface entry in the boot state; addresses are compared in
// network byte order, as inet_pton gives them.
struct Entry {
  std::uint32_t dhcp = 0;
  std::string address, netmask, gateway;  // dotted quads, "" for 0
  std::uint32_t linkmode = 0;
};

// Turns a dotted quad into the stored word; an empty string gives 0, and a text that inet_pton
// rejects fails the test.
std::uint32_t ip(const std::string& text) {
  if (text.empty()) return 0;
  in_addr a{};
  EXPECT_EQ(1, inet_pton(AF_INET, text.c_str(), &a)) << text;
  return a.s_addr;
}

// Boot state as stored, decoded from the raw bytes.
struct BootState {
  Bytes raw;
  // The flag reads as 0 unless word 0 holds the marker value and word 4 is at most 3, so a record
  // with a larger mode word reads the same as none.
  std::uint32_t flag() const {
    return word(raw, 0) == 0xA5A53939 && word(raw, 4) <= 3 ? word(raw, 4) : 0;
  }
  // The area is the 92 words from offset 20 to 388; word 12 must hold its length, 92 * 4 = 368,
  // and word 16 must hold the 32-bit sum of those words.
  bool area_sound() const {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 92; ++i) sum += word(raw, 20 + 4 * i);
    return word(raw, 12) == 368 && word(raw, 16) == sum;
  }
  // The install source is a 0-terminated text at offset 88, inside the area and after the
  // interface entries.
  std::string source() const { return std::string(reinterpret_cast<const char*>(&raw[20 + 68])); }
  void expect_entry(int n, const Entry& want) const {
    SCOPED_TRACE("entry " + std::to_string(n));
    // Entry n starts at 20 + 20 * n, so entry 0 covers bytes 20 to 39 and entry 1 covers bytes 40
    // to 59; its five words are DHCP, address, netmask, gateway and link mode.
    const std::size_t at = 20 + 20 * static_cast<std::size_t>(n);
    EXPECT_EQ(want.dhcp, word(raw, at));
    EXPECT_EQ(ip(want.address), word(raw, at + 4));
    EXPECT_EQ(ip(want.netmask), word(raw, at + 8));
    EXPECT_EQ(ip(want.gateway), word(raw, at + 12));
    EXPECT_EQ(want.linkmode, word(raw, at + 16));
  }
};

// Only the first 388 bytes are read: the 20-byte prefix plus the area.
BootState boot_state() { return {panel::sram_read(0, 388)}; }

// Flag 3 without area: what the switch overwrites (or, on failure, keeps).
void set_flag_3() {
  // Sets words 0 to 2 only and leaves word 12 at 0, so area_sound is false until a switch writes a
  // full area.
  const std::uint32_t rec[3] = {0xA5A53939, 3, 0};
  panel::sram_write(0, rec, sizeof rec);
}

// Writes the header, the start information and, when text is non-null, the network text; with a
// null text the network block keeps whatever the SRAM held.
void store_request(std::int32_t mode, const char* path, const char* text) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  ASSERT_EQ(0, Img_SaveStartInfo(mode, path));
  if (text) {
    ASSERT_EQ(0, Img_SaveNetworkConfig(text));
  }
}

// The commands and link changes since the log was cleared, in order;
// "ethtool: ethN sset ..." lines shortened to "sset ethN autoneg=A speed=S duplex=D".
std::vector<std::string> actions() {
  std::ifstream in(panel::state_dir() + "/log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // "system: " is 8 characters and "ethtool: " is 9, so substr(9, 4) takes the four-letter
    // device name, such as eth0.
    if (line.rfind("system: ", 0) == 0) out.push_back(line.substr(8));
    if (line.rfind("ethtool: ", 0) == 0 && line.find(" sset ") != std::string::npos) {
      const std::string dev = line.substr(9, 4);
      const std::size_t args = line.find("autoneg=");
      const std::size_t adv = line.find(" advertising");
      // Keeps the text from "autoneg=" up to " advertising", e.g. "autoneg=0 speed=100 duplex=1".
      out.push_back("sset " + dev + " " + line.substr(args, adv - args));
    }
  }
  return out;
}

// The update area spans 992 to 3040: header, start information and network block.
bool update_area_zero() { return panel::sram_read(992, 3040 - 992) == Bytes(3040 - 992, 0); }

// Ethernet1 fixes its link with AutoNegotiation=0, LinkSpeed=1 and DuplexSetting=1, which
// EachStartMode expects as speed=100 duplex=1 and link mode 1; Ethernet2 negotiates and has no
// gateway.
constexpr char kTwoPorts[] =
    "[Ethernet1]\r\nIPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1."
    "1\r\n"
    "AutoNegotiation=0\r\nLinkSpeed=1\r\nDuplexSetting=1\r\n"
    "[Ethernet2]\r\nIPAddress=10.20.0.7\r\nSubnetMask=255.255.0.0\r\nAutoNegotiation=1\r\n";

const std::vector<std::string> kUsbDrivers = {
    "modprobe ehci-hcd",    "modprobe ehci-omap",       "modprobe ohci-hcd",
    "modprobe usb-storage", "/etc/init.d/autofs start", "test -d /misc/usb",
};

// One start mode with its expected result, flag, install source and commands, and whether the
// interface entries survive.
struct ModeCase {
  std::int32_t mode;
  int result;
  std::uint32_t flag;
  std::string source;
  std::vector<std::string> actions;
  bool entries;  // interface entries kept in the record
};

class SwitchStart : public ::testing::Test {
 protected:
  // Each test begins with flag 3 set and no area, so a switch that failed can be told apart from
  // one that wrote the boot state.
  void SetUp() override {
    panel::sram_zero();
    set_flag_3();
    panel::log_clear();
  }
};

TEST_F(SwitchStart, EachStartMode) {
  // Mode 0 applies the network settings at once and gives result 1 and flag 1; modes 1 and 2 give
  // result 2 and put /misc/exsd or /misc/usb before the path, mode 2 only after loading the USB
  // drivers; mode 5 also gives 2, but flag() reads 0 and the entries are zero.
  const ModeCase cases[] = {
      {0,
       1,
       1,
       "",
       {"ifconfig eth0 192.168.1.50", "ifconfig eth0 netmask 255.255.255.0",
        "route add default gw 192.168.1.1 eth0", "sset eth0 autoneg=0 speed=100 duplex=1",
        "ifconfig eth1 10.20.0.7", "ifconfig eth1 netmask 255.255.0.0",
        "sset eth1 autoneg=1 speed=10 duplex=0"},
       true},
      {1, 2, 2, "/misc/exsd/pkg/a", {}, true},
      {2, 2, 2, "/misc/usb/pkg/a", kUsbDrivers, true},
      {5, 2, 0, "", {}, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("start mode " + std::to_string(c.mode));
    // SetUp runs again for each case, so the SRAM, the flag and the log start fresh.
    SetUp();
    store_request(c.mode, "/pkg/a", kTwoPorts);
    ASSERT_EQ(1, Img_Switch_Check());

    std::int32_t mode = -1;
    char path[256] = "";
    EXPECT_EQ(c.result, Img_Switch_Start(&mode, path));
    EXPECT_EQ(c.mode, mode);
    // The path comes back as stored, without the prefix that the install source gets.
    EXPECT_STREQ("/pkg/a", path);
    EXPECT_EQ(c.actions, actions());

    const BootState state = boot_state();
    EXPECT_EQ(c.flag, state.flag());
    // Each mode, mode 5 included, writes an area whose length and sum are right.
    EXPECT_TRUE(state.area_sound());
    EXPECT_EQ(c.source, state.source());
    state.expect_entry(
        0, c.entries ? Entry{0, "192.168.1.50", "255.255.255.0", "192.168.1.1", 1} : Entry{});
    state.expect_entry(1, c.entries ? Entry{0, "10.20.0.7", "255.255.0.0", "", 0} : Entry{});

    // The request is used up.
    EXPECT_TRUE(update_area_zero());
    // A second switch finds no request, returns -1 and leaves the boot state byte for byte as the
    // first one wrote it.
    EXPECT_EQ(0, Img_Switch_Check());
    EXPECT_EQ(-1, Img_Switch_Start(&mode, path));
    EXPECT_EQ(state.raw, boot_state().raw);
  }
}

TEST_F(SwitchStart, AddressTextsThatAreNotAddressesAreNeverUsed) {
  store_request(
      0, "",
      "IPAddress=999.1.1.1\r\nDefaultGateway=1.1.1.1\r\n"
      "[Ethernet2]\r\nIPAddress=10.0.0.9\r\nSubnetMask=255.0.255.0\r\nDefaultGateway=10.0.0.256\r\n"
      "AutoNegotiation=0\r\nLinkSpeed=0\r\nDuplexSetting=0\r\n");
  std::int32_t mode;
  char path[256];
  EXPECT_EQ(1, Img_Switch_Start(&mode, path));
  // eth1 takes its address alone: its class netmask, no route.
  const std::vector<std::string> want = {"ifconfig eth1 10.0.0.9",
                                         "sset eth1 autoneg=0 speed=10 duplex=0"};
  EXPECT_EQ(want, actions());
  const BootState state = boot_state();
  EXPECT_EQ(1u, state.flag());
  state.expect_entry(0, {});
  state.expect_entry(1, {0, "10.0.0.9", "255.0.0.0", "", 4});
}

TEST_F(SwitchStart, DhcpClientIsKeptForTheNextStart) {
  store_request(0, "",
                "DHCPClient=1\r\nDefaultGateway=192.168.5.1\r\n[Ethernet2]\r\nDHCPClient=0\r\n");
  std::int32_t mode;
  char path[256];
  // DHCPClient=1 still gives result 1 and flag 1, like any other mode 0 request here.
  EXPECT_EQ(1, Img_Switch_Start(&mode, path));
  EXPECT_EQ(std::vector<std::string>{}, actions());  // no DHCP at once
  const BootState state = boot_state();
  EXPECT_EQ(1u, state.flag());
  // Entry 0 keeps DHCP word 1 and the gateway without an address; [Ethernet2] with only
  // DHCPClient=0 stays all zero.
  state.expect_entry(0, {1, "", "", "192.168.5.1", 0});
  state.expect_entry(1, {});
}

TEST_F(SwitchStart, FailuresDropTheRequestAndKeepTheBootState) {
  const struct {
    const char* name;
    std::function<void()> setup;
    bool mode_stored;  // out-parameters were filled before the failure
  } cases[] = {
      {"no header",
       [] {
         ASSERT_EQ(0, Img_SaveStartInfo(2, "/pkg/a"));
         ASSERT_EQ(0, Img_SaveNetworkConfig(kTwoPorts));
       },
       false},
      {"damaged start information",
       [] {
         store_request(2, "/pkg/a", kTwoPorts);
         const std::uint8_t bad = 9;
         // Overwrites the mode byte without resealing, so the start record's checksum no longer
         // matches.
         panel::sram_write(1248 + 16, &bad, 1);
       },
       false},
      {"network block never written",
       [] {
         // With no text saved, the block keeps 0xA5 throughout: bytes 4 to 1023 sum to 1020 * 165
         // = 168300, whose low 16 bits 0x916C differ from the stored 0xA5A5.
         panel::sram_fill(2016, 0xA5, 1024);  // whatever the SRAM held before
         store_request(2, "/pkg/a", nullptr);
       },
       true},
      {"damaged network text",
       [] {
         store_request(2, "/pkg/a", kTwoPorts);
         const std::uint8_t bad = 'x';
         // Changes the first text byte without resealing.
         panel::sram_write(2016 + 16, &bad, 1);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup();
    const Bytes before = boot_state().raw;
    std::int32_t mode = -1;
    char path[256] = "untouched";
    EXPECT_EQ(-1, Img_Switch_Start(&mode, path));
    // Failures in the start record leave the outputs alone; failures in the network block come
    // after mode and path were filled.
    EXPECT_EQ(c.mode_stored ? 2 : -1, mode);
    EXPECT_STREQ(c.mode_stored ? "/pkg/a" : "untouched", path);
    // Flag 3 from SetUp survives each failure.
    EXPECT_EQ(before, boot_state().raw);
    EXPECT_EQ(std::vector<std::string>{}, actions());  // no driver preparation either
    // Even a failed switch clears the request, so the next check finds none.
    EXPECT_TRUE(update_area_zero());
    EXPECT_EQ(0, Img_Switch_Check());
  }
}

// A zeroed network block has a matching checksum: it is an empty text, so a
// request stored right after clearing goes through without network settings.
TEST_F(SwitchStart, ZeroedNetworkBlockReadsAsEmptyText) {
  store_request(2, "/pkg/a", nullptr);
  std::int32_t mode;
  char path[256];
  EXPECT_EQ(2, Img_Switch_Start(&mode, path));
  const BootState state = boot_state();
  EXPECT_EQ(2u, state.flag());
  EXPECT_EQ("/misc/usb/pkg/a", state.source());
  state.expect_entry(0, {});
  state.expect_entry(1, {});
}

TEST_F(SwitchStart, MissingOutParametersChangeNothing) {
  store_request(0, "", kTwoPorts);
  std::int32_t mode;
  char path[256];
  // Null out-parameters are refused before the request is used: it stays pending, and flag 3 stays
  // as well.
  EXPECT_EQ(-1, Img_Switch_Start(nullptr, path));
  EXPECT_EQ(-1, Img_Switch_Start(&mode, nullptr));
  EXPECT_EQ(1, Img_Switch_Check());
  EXPECT_EQ(3u, boot_state().flag());
}

TEST_F(SwitchStart, FormatStorageDoesNothing) {
  // Returns 0 without running any command.
  EXPECT_EQ(0, Img_Format_Storage());
  EXPECT_EQ(std::vector<std::string>{}, actions());
}

}  // namespace
