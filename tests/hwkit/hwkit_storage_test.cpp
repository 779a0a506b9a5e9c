// libhwkit's EEPROM, SRAM and serial NOR families against the simulated
// devices. Runs as a whole inside panelsim; every call runs in a child.
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hwkit_test;
using Lines = std::vector<std::string>;

namespace {

// ------------------------------------------------------------ raw layers

struct RangeCase {
  // A raw request's start and length, tried for both reading and writing. A result of 0 means the
  // transfer went through and logged one ioctl request.
  std::uint32_t offset;
  std::int32_t size;
  int result;  // 0: the request reached the device
};

// Eight-digit lower-case hex, the form in which the library prints ulOffset: 0x7f80 becomes
// "0x00007f80".
std::string hex8(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Upper-case eight-digit hex, the form the NOR read line uses: 0x2FFFF becomes "0x0002FFFF".
std::string hex8_upper(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Unpadded hex, as the parameter-error lines print numbers: 0x8000 becomes "0x8000".
std::string hex(unsigned long v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%lx", v);
  return b;
}

// The chip holds 0x8000 bytes, so offset plus size may reach 0x8000 but not pass it. 0x7F80 + 128
// = 0x8000 passes; 0x7FFF + 2 = 0x8001 fails. Zero and negative sizes also fail. The offset line
// is printed either way, and only a refused call adds the parameter-error line.
TEST_F(Storage, EepromRangeIsCheckedAfterTheOffsetLine) {
  const std::vector<RangeCase> cases{
      {0x7FFF, 1, 0},     {0x7F80, 128, 0}, {0x7FFF, 2, -1003},
      {0x8000, 1, -1003}, {0, 0, -1003},    {0, -1, -1003},
  };
  for (const RangeCase& c : cases) {
    for (const bool writing : {false, true}) {
      const std::string fn = writing ? "e2pif_Write_data" : "e2pif_Read_data";
      panel::log_clear();
      const ChildRun run = in_child(closing([&c, writing] {
        // 256 bytes of 0x5A covers the largest passing size in the table, 128.
        std::vector<std::uint8_t> buf(256, 0x5A);
        return writing ? e2pif_Write_data(c.offset, buf.data(), c.size)
                       : e2pif_Read_data(c.offset, buf.data(), c.size);
      }));
      const std::string where = fn + " " + hex(c.offset) + "/" + std::to_string(c.size);
      EXPECT_EQ(run.result, c.result) << where;
      Lines want{fn + "() :ulOffset=" + hex8(c.offset) + ",  lSize=" + std::to_string(c.size) +
                 " \r\n"};
      // The size is cast to long before unsigned long, so -1 prints as the hex of (unsigned
      // long)-1, not as a positive 32-bit count.
      if (c.result != 0)
        want.push_back(fn + "() : Parameter Error:  offset(" + hex(c.offset) + "), size(" +
                       hex(static_cast<unsigned long>(static_cast<long>(c.size))) + ") \r\n");
      EXPECT_EQ(diag_lines(run.out), want) << where;
      // A refused call must log no request. A passing one logs exactly one: 0x5703 for a write,
      // 0x5701 for a read, with offset and length in decimal.
      const Lines requests = panel::log_lines("ioctl");
      if (c.result == 0)
        EXPECT_EQ(requests, Lines{std::string("e2p ") + (writing ? "0x5703" : "0x5701") + " off=" +
                                  std::to_string(c.offset) + " len=" + std::to_string(c.size)})
            << where;
      else
        EXPECT_TRUE(requests.empty()) << where;
    }
  }
}

TEST_F(Storage, EepromTransfersReachTheChip) {
  // A raw write followed by a manager read. The two bytes must land at 0x7FFE in the backing file
  // and come back high byte first as 0x1234, showing both layers address the same offsets.
  const ChildRun write = in_child([] { return e2pif_Write_data(0x7FFE, "\x12\x34", 2); });
  EXPECT_EQ(write.result, 0);
  EXPECT_EQ(node_read("e2p", 0x7FFE, 2), (Bytes{0x12, 0x34}));
  const ChildRun read = in_child([] {
    unsigned char b[2] = {};
    const int rc = e2pmgr_ReadE2PData(0x7FFE, b, 2);
    return rc != 0 ? rc : b[0] << 8 | b[1];
  });
  EXPECT_EQ(read.result, 0x1234);
}

TEST_F(Storage, EepromNullPointersAndFailures) {
  // The raw layer prints its offset line before rejecting the null buffer with -1000.
  const ChildRun raw = in_child([] { return e2pif_Read_data(0, nullptr, 4); });
  EXPECT_EQ(raw.result, -1000);
  EXPECT_EQ(diag_lines(raw.out), (Lines{"e2pif_Read_data() :ulOffset=0x00000000,  lSize=4 \r\n",
                                        "e2pif_Read_data() : Address Parameter Error"}));
  // Each manager call rejects null before printing, locking or running any command. The empty
  // "system" log checked afterwards shows that none of them ran a command.
  for (const auto& call :
       std::vector<std::function<int()>>{[] { return e2pmgr_ReadE2PData(0, nullptr, 4); },
                                         [] { return e2pmgr_WriteE2PData(0, nullptr, 4); },
                                         [] { return e2pmgr_Read_Touch_data(nullptr); },
                                         [] { return e2pmgr_Write_Touch_data(nullptr); },
                                         [] { return e2pmgr_Read_Touch_data_FromFCT(nullptr); }}) {
    const ChildRun run = in_child(call);
    EXPECT_EQ(run.result, -1000);
    EXPECT_EQ(run.out, "");  // no line, no lock, no command
  }
  EXPECT_TRUE(panel::log_lines("system").empty());

  // With in_child's second argument true, the write ends in -2100 and prints the open-error line
  // last.
  const ChildRun missing = in_child([] { return e2pif_Write_data(0, "x", 1); }, true);
  EXPECT_EQ(missing.result, -2100);
  EXPECT_EQ(diag_lines(missing.out).back(), "e2pif_Write_data() : Open E2P Device Error. \r\n");

  // Each of the next two calls has its first EEPROM request fail and returns -2103. The write's
  // message gives the length in decimal and the offset in hex.
  set_faults("fail e2p 1\n");
  const ChildRun read = in_child(closing([] {
    char b[4];
    return e2pif_Read_data(16, b, 4);
  }));
  EXPECT_EQ(read.result, -2103);
  EXPECT_EQ(diag_lines(read.out).back(), "e2pif_Read_data() : Read EEPROM \r\n");
  const ChildRun write = in_child(closing([] { return e2pif_Write_data(0x10, "abcd", 4); }));
  EXPECT_EQ(write.result, -2103);
  EXPECT_EQ(diag_lines(write.out).back(),
            "e2pif_Write_data() : EEPROM Write length(4) at offset(0x10) Failed. \r\n");
}

// e2pif_ReadE2PInfo first requests the chip size (0x5705) and then the information block (0x5704).
// In the block, the first four bytes hold the size and the name starts at byte 8.
TEST_F(Storage, EepromInformation) {
  panel::set_config("E2P_NAME", "chip-x");
  const ChildRun both = in_child(closing([] {
    std::uint32_t size = 0;
    unsigned char info[32] = {};
    const int rc = e2pif_ReadE2PInfo(&size, info);
    std::uint32_t info_size = 0;
    std::memcpy(&info_size, info, 4);
    const bool named = std::string(reinterpret_cast<char*>(info) + 8) == "chip-x";
    return rc != 0 ? rc : (size == 32768 && info_size == 32768 && named) ? 1 : 2;
  }));
  EXPECT_EQ(both.result, 1);
  EXPECT_EQ(panel::log_lines("ioctl"), (Lines{"e2p 0x5705 size=32768", "e2p 0x5704"}));

  panel::log_clear();
  // With both pointers null, the manager returns 0 without sending any request.
  EXPECT_EQ(in_child(closing([] { return e2pmgr_ReadE2PInfo(nullptr, nullptr); })).result, 0);
  EXPECT_TRUE(panel::log_lines("ioctl").empty());

  // Fault 1 fails the size request. The size is left at 7, one line is printed, and -2103 is
  // returned.
  set_faults("fail e2p 1\n");
  const ChildRun size_failed = in_child(closing([] {
    std::uint32_t size = 7;
    const int rc = e2pif_ReadE2PInfo(&size, nullptr);
    return size == 7 ? rc : 1;
  }));
  EXPECT_EQ(size_failed.result, -2103);
  EXPECT_EQ(diag_lines(size_failed.out),
            Lines{"e2pif_ReadE2PInfo() :Failed for Get Chip Size \r\n"});
  // The information request's own failure is the driver's result, unprinted.
  set_faults("fail e2p 2\n");
  const ChildRun info_failed = in_child(closing([] {
    std::uint32_t size = 0;
    unsigned char info[32];
    return e2pif_ReadE2PInfo(&size, info);
  }));
  EXPECT_EQ(info_failed.result, -1);
  EXPECT_EQ(info_failed.out, "");
}

// The SRAM window is 0x20000 bytes, the 131072 that the info request reports below. Offset plus
// size may reach 0x20000 but not pass it, and zero or negative sizes fail. Unlike the EEPROM
// layer, the raw SRAM layer prints nothing in any case.
TEST_F(Storage, SramRangeTableAndNullBuffers) {
  const std::vector<RangeCase> cases{
      {0x1FFFF, 1, 0},     {0, 0x20000, 0}, {0x1FFFF, 2, -1003},
      {0x20000, 1, -1003}, {0, 0, -1003},   {0, -4, -1003},
  };
  for (const RangeCase& c : cases) {
    for (const bool writing : {false, true}) {
      panel::log_clear();
      const ChildRun run = in_child(closing([&c, writing] {
        std::vector<std::uint8_t> buf(0x20000, 0);
        return writing ? sramif_Write_block(c.offset, buf.data(), c.size)
                       : sramif_Read_block(c.offset, buf.data(), c.size);
      }));
      const std::string where = hex(c.offset) + "/" + std::to_string(c.size);
      EXPECT_EQ(run.result, c.result) << where;
      EXPECT_EQ(run.out, "") << where;
      EXPECT_EQ(panel::log_lines("ioctl").size(), c.result == 0 ? 1u : 0u) << where;
    }
  }
  // A null buffer counts as a range error (-1003) in the raw layer but as a null-pointer error
  // (-1000) in the manager.
  EXPECT_EQ(in_child([] { return sramif_Read_block(0, nullptr, 4); }).result, -1003);
  EXPECT_EQ(in_child([] { return srammgr_ReadSRAMData(0, nullptr, 4); }).result, -1000);
  EXPECT_EQ(in_child([] { return srammgr_WriteSRAMData(0, nullptr, 4); }).result, -1000);
}

TEST_F(Storage, SramTransfersAndInformation) {
  // The two bytes must land at the top of the window and read back as 0xABCD.
  EXPECT_EQ(in_child([] { return srammgr_WriteSRAMData(0x1FFFE, "\xAB\xCD", 2); }).result, 0);
  EXPECT_EQ(panel::sram_read(0x1FFFE, 2), (Bytes{0xAB, 0xCD}));
  const ChildRun read = in_child([] {
    unsigned char b[2] = {};
    const int rc = srammgr_ReadSRAMData(0x1FFFE, b, 2);
    return rc != 0 ? rc : b[0] << 8 | b[1];
  });
  EXPECT_EQ(read.result, 0xABCD);

  panel::log_clear();
  // A null size pointer still sends the size request, which the simulator logs as 131072.
  EXPECT_EQ(in_child(closing([] { return srammgr_ReadSRAMInfo(nullptr); })).result, 0);
  EXPECT_EQ(panel::log_lines("ioctl"), Lines{"sram 0x5301 size=131072"});
  // With the first SRAM request failing, the size stays at 5 and -2103 is returned. The block
  // write that follows gets -2103 the same way.
  set_faults("fail sram 1\n");
  const ChildRun failed = in_child(closing([] {
    std::uint32_t size = 5;
    const int rc = sramif_GetSRAMInfo(&size);
    return size == 5 ? rc : 1;
  }));
  EXPECT_EQ(failed.result, -2103);
  const ChildRun block = in_child(closing([] { return sramif_Write_block(0, "x", 1); }));
  EXPECT_EQ(block.result, -2103);
  set_faults("");
  const ChildRun missing = in_child([] { return sramif_GetSRAMInfo(nullptr); }, true);
  EXPECT_EQ(missing.result, -2100);
  EXPECT_EQ(diag_lines(missing.out), Lines{"sramif_GetSRAMInfo() :open SRAM file failed \r\n"});
  EXPECT_EQ(in_child(
                [] {
                  char b[1];
                  return sramif_Read_block(0, b, 1);
                },
                true)
                .result,
            -2100);
}

// The library's range stays at 0x20000 when the simulated SRAM shrinks to 65536. Offset 0x10000
// therefore passes the range check, and the request is logged before the driver refuses it. The
// size is set back to 131072 at the end.
TEST_F(Storage, SmallerSramStillGoesToTheDriver) {
  panel::set_config("SRAM_SIZE", "65536");
  const ChildRun run = in_child([] {
    char b[4];
    return sramif_Read_block(0x10000, b, 4);
  });
  EXPECT_EQ(run.result, -2103);  // inside the window, refused by the driver
  EXPECT_EQ(panel::log_lines("ioctl"), Lines{"sram 0x5305 off=65536 len=4"});
  panel::set_config("SRAM_SIZE", "131072");
}

// ------------------------------------------------------- touch-data copies

int read_touch(Payload& out) { return e2pmgr_Read_Touch_data(out.data()); }

// The payload the library reads, or the result when it is not 0.
struct TouchRead {
  int result;
  Payload payload;
};
// Reads the touch data in a child, which writes the payload to offset 0x7000 of the EEPROM backing
// file. The parent then reads 112 bytes back from there, because a child run returns only its
// result and output.
TouchRead read_touch_in_child() {
  const ChildRun run = in_child([] {
    Payload p{};
    const int rc = read_touch(p);
    if (rc != 0) return rc;
    // the payload goes back through the backing file's scratch area
    node_write("e2p", 0x7000, Bytes(p.begin(), p.end()));
    return 0;
  });
  // The payload stays zeroed unless the read returned 0.
  TouchRead r{run.result, {}};
  if (run.result == 0) {
    const Bytes b = node_read("e2p", 0x7000, 112);
    std::copy(b.begin(), b.end(), r.payload.begin());
  }
  return r;
}

int write_touch_in_child(const Payload& p) {
  return in_child([&p] { return e2pmgr_Write_Touch_data(p.data()); }).result;
}

// On a blank EEPROM, both copies (128-byte records at 0x800 and 0xC00) are read, and both fail the
// magic check on 0xffffffff. The read returns -1005 and leaves the destination untouched. Writes
// then alternate between the copies, each raising the counter by one, and each write reads back.
TEST_F(Storage, BlankEepromThenWritesAlternate) {
  const ChildRun blank = in_child([] {
    Payload p{};
    p.fill(0x11);
    const int rc = read_touch(p);
    return p[0] == 0x11 ? rc : 1;  // destination untouched
  });
  EXPECT_EQ(blank.result, -1005);
  const std::string magic_error =
      "_e2pmgr_Check_info() : Header Magic ID(0xffffffff) Error, Expect MagicID(0x33557799) \r\n";
  EXPECT_EQ(diag_lines(blank.out), (Lines{"e2pif_Read_data() :ulOffset=0x00000800,  lSize=128 \r\n",
                                          "e2pif_Read_data() :ulOffset=0x00000c00,  lSize=128 \r\n",
                                          magic_error, magic_error}));

  struct Step {
    std::uint32_t lands_at;
    std::uint16_t counter;
  };
  // Starting from blank, the first write goes to copy A with counter 1, then to B with 2, A with 3
  // and B with 4.
  const std::array<Step, 4> steps{{{kCopyA, 1}, {kCopyB, 2}, {kCopyA, 3}, {kCopyB, 4}}};
  for (std::uint32_t i = 0; i < steps.size(); i++) {
    const Payload p = payload_of(1, i);
    ASSERT_EQ(write_touch_in_child(p), 0) << "write " << i;
    const StoredCopy c = stored_copy(steps[i].lands_at);
    EXPECT_TRUE(c.valid) << "write " << i;
    EXPECT_EQ(c.counter, steps[i].counter) << "write " << i;
    EXPECT_EQ(c.payload, p) << "write " << i;
    EXPECT_EQ(c.brand, "ZEMA");
    const TouchRead r = read_touch_in_child();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.payload, p) << "read after write " << i;
  }
  // The brand field follows the platform. Changing MACHINE_ID changes the brand on the next write,
  // which lands on copy A because the fourth write went to B.
  panel::set_config("MACHINE_ID", "0x0C510E04");  // brand 0
  ASSERT_EQ(write_touch_in_child(payload_of(1, 9)), 0);
  EXPECT_EQ(stored_copy(kCopyA).brand, "KORB");
}

// Two stored counters, whether B is expected to be current, and the counter the next write must
// carry.
struct CounterCase {
  const char* name;
  std::uint16_t a;
  std::uint16_t b;
  bool b_current;
  std::uint16_t next_counter;
};

// Counters compare with wraparound: 0 counts as newer than 0xFFFF in either copy, otherwise the
// larger wins, and equal counters pick A. The next write goes to the other copy with the current
// counter plus one, and the current copy is left as it was.
TEST_F(Storage, CountersPickTheCurrentCopy) {
  const std::vector<CounterCase> cases{
      {"0xFFFF then 0 wraps to B", 0xFFFF, 0, true, 1},
      {"equal counters pick A", 5, 5, false, 6},
      {"larger counter wins", 7, 8, true, 9},
      {"0 beats 0xFFFF in B", 0, 0xFFFF, false, 1},
      {"0 against 3", 0, 3, true, 4},
  };
  for (const CounterCase& c : cases) {
    const Payload pa = payload_of(10, 0);
    const Payload pb = payload_of(11, 0);
    // Copy A is stored under a different brand string, and the read still accepts it.
    node_write("e2p", kCopyA, touch_record(pa, c.a, "KORB"));  // another brand is accepted
    node_write("e2p", kCopyB, touch_record(pb, c.b));
    const TouchRead r = read_touch_in_child();
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.payload, c.b_current ? pb : pa) << c.name;
    const Payload next = payload_of(12, 0);
    ASSERT_EQ(write_touch_in_child(next), 0) << c.name;
    const StoredCopy written = stored_copy(c.b_current ? kCopyA : kCopyB);
    EXPECT_EQ(written.payload, next) << c.name;
    EXPECT_EQ(written.counter, c.next_counter) << c.name;
    EXPECT_EQ(stored_copy(c.b_current ? kCopyB : kCopyA).payload, c.b_current ? pb : pa)
        << c.name << ": the current copy stays";
  }
}

// Copy B has the higher counter but a flipped payload bit, so it fails its check and the older A
// is returned. The next write goes to B, repairing it with counter 4, one above A's 3. A is kept.
TEST_F(Storage, DamagedNewerCopyFallsBackAndIsRepaired) {
  const Payload older = payload_of(20, 0);
  const Payload newer = payload_of(21, 0);
  node_write("e2p", kCopyA, touch_record(older, 3));
  Bytes damaged = touch_record(newer, 4);
  // Byte 56 is 40 bytes into the payload, which starts after a 16-byte header.
  damaged[16 + 40] ^= 0x08;
  node_write("e2p", kCopyB, damaged);
  const TouchRead r = read_touch_in_child();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.payload, older);
  const Payload next = payload_of(22, 0);
  ASSERT_EQ(write_touch_in_child(next), 0);
  EXPECT_TRUE(stored_copy(kCopyB).valid);
  EXPECT_EQ(stored_copy(kCopyB).counter, 4);
  EXPECT_EQ(stored_copy(kCopyA).payload, older);
}

struct HeaderCase {
  const char* name;
  int byte;
  std::uint8_t value;
  const char* line;
};

// The factory read takes copy B even though A has the higher counter. It makes one 128-byte
// request at offset 3072.
TEST_F(Storage, FactoryAreaReadsCopyBAlone) {
  const Payload pa = payload_of(30, 0);
  const Payload pb = payload_of(31, 0);
  node_write("e2p", kCopyA, touch_record(pa, 9));
  node_write("e2p", kCopyB, touch_record(pb, 2));
  const ChildRun run = in_child([&pb] {
    Payload p{};
    const int rc = e2pmgr_Read_Touch_data_FromFCT(p.data());
    return rc != 0 ? rc : p == pb ? 1 : 2;
  });
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(panel::log_lines("ioctl"), Lines{"e2p 0x5701 off=3072 len=128"});

  // Record layout these cases use: magic at byte 0, length at byte 8 (0x70, the 112-byte payload),
  // version at byte 12, and the payload from byte 16 under a CRC. Each case spoils one field in B
  // and expects -1005, three lines with the named check in the middle, and the destination
  // untouched.
  const std::vector<HeaderCase> cases{
      {"payload bit", 16, 0x01, "Header CRC"},
      {"magic", 0, 0x98, "Header Magic ID"},
      {"length", 8, 0x70 + 1, "Header length"},
      {"version", 12, 2, "Header Version"},
  };
  for (const HeaderCase& c : cases) {
    Bytes b = touch_record(pb, 2);
    // Byte 16 is XORed so that a single payload bit changes. The other fields are overwritten with
    // a wrong value.
    b[static_cast<std::size_t>(c.byte)] = c.byte == 16 ? b[16] ^ c.value : c.value;
    node_write("e2p", kCopyB, b);
    const ChildRun bad = in_child([] {
      Payload p{};
      p.fill(0x22);
      const int rc = e2pmgr_Read_Touch_data_FromFCT(p.data());
      return p[5] == 0x22 ? rc : 1;
    });
    EXPECT_EQ(bad.result, -1005) << c.name;
    const Lines lines = diag_lines(bad.out);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_NE(lines[1].find(c.line), std::string::npos) << c.name << ": " << lines[1];
    EXPECT_EQ(lines[2], "_e2pmgr_Read_1Copyinfo() : Parameter Check Error. \r\n") << c.name;
  }
  // The factory read's one request fails, giving -1005 and the "Read Failed" line.
  set_faults("fail e2p 1\n");
  const ChildRun failed = in_child([] {
    Payload p{};
    return e2pmgr_Read_Touch_data_FromFCT(p.data());
  });
  EXPECT_EQ(failed.result, -1005);
  EXPECT_EQ(diag_lines(failed.out).back(), "_e2pmgr_Read_1Copyinfo() : Read Failed. \r\n");
}

TEST_F(Storage, FailedTouchWriteKeepsTheCurrentCopy) {
  const Payload pa = payload_of(40, 0);
  node_write("e2p", kCopyA, touch_record(pa, 1));
  set_faults("fail e2p 3\n");  // reads of A and B pass, the write fails
  EXPECT_EQ(write_touch_in_child(payload_of(41, 0)), -2103);
  set_faults("");
  // After the failed write, the read still returns copy A's payload, so A stayed current.
  const TouchRead r = read_touch_in_child();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.payload, pa);
}

// ---------------------------------------------------------------- NOR flash

struct NorReadCase {
  int sector;
  int position;
  unsigned int length;
  int result;
  std::uint32_t device_offset;  // where the bytes come from when the read succeeds
};

// The NOR area is three 0x10000-byte sectors on mtd11. A read starts at sector*0x10000 + position
// and may cross into the next sector, but not past 0x30000. Sector 1, position 0xFFF0, length 0x20
// reads 0x1FFF0 to 0x2000F. Position outside 0 to 0xFFFF, or sector outside 0 to 3, gives -1005.
// Sector 3 passes only as a zero-length read at 0x30000.
TEST_F(Storage, NorReadTable) {
  Bytes pattern(0x30000);
  for (std::size_t i = 0; i < pattern.size(); i++)
    pattern[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
  node_write("mtd11", 0, pattern);
  const std::vector<NorReadCase> cases{
      {0, 256, 12, 0, 0x100},   {2, 0xFFFF, 1, 0, 0x2FFFF}, {1, 0xFFF0, 0x20, 0, 0x1FFF0},
      {2, 0xFFFF, 2, -1001, 0}, {3, 0, 0, 0, 0x30000},      {3, 1, 0, -1001, 0},
      {3, 0, 1, -1001, 0},      {4, 0, 1, -1005, 0},        {0, 0x10000, 1, -1005, 0},
      {-1, 0, 4, -1005, 0},     {0, -16, 4, -1005, 0},
  };
  for (const NorReadCase& c : cases) {
    panel::log_clear();
    const ChildRun run = in_child(closing([&c, &pattern] {
      // One extra 0xEE byte past the requested length must survive, showing the read wrote no
      // further.
      Bytes buf(c.length + 1, 0xEE);
      // got must stay 0xDEAD when the call fails, showing that a refusal leaves the count
      // unwritten.
      unsigned int got = 0xDEAD;
      const int rc = ft_SerialNOR_Read(c.sector, c.position, buf.data(), c.length, &got);
      if (rc != 0) return got == 0xDEAD ? rc : 1;
      const bool same =
          std::equal(buf.begin(), buf.begin() + c.length, pattern.begin() + c.device_offset) &&
          buf[c.length] == 0xEE;
      return got == c.length && same ? 0 : 2;
    }));
    const std::string where = std::to_string(c.sector) + "/" +
                              hex(static_cast<unsigned>(c.position)) + "/" +
                              std::to_string(c.length);
    EXPECT_EQ(run.result, c.result) << where;
    // Only a successful read prints, giving its device offset in upper-case hex. A refused read
    // prints nothing.
    if (c.result == 0)
      EXPECT_EQ(diag_lines(run.out),
                Lines{"ft_SerialNOR_Read_OneSector() : offset=" + hex8_upper(c.device_offset) +
                      ", len=" + std::to_string(c.length) + " \r\n"})
          << where;
    else
      EXPECT_EQ(run.out, "") << where;
  }
}

// Each refusal follows exactly one hwinfo identity query and writes nothing to the flash. Writes
// that would run past their sector (0xFF00 + 0x200) or past the area end get -1001.
TEST_F(Storage, NorRefusalsOpenNoFlash) {
  struct Refusal {
    const char* name;
    std::function<int()> call;
    int result;
  };
  // Static, so the capture-free lambdas below can use it.
  static unsigned char data[0x200];
  const std::vector<Refusal> cases{
      {"negative sector", [] { return ft_SerialNOR_Write(-1, 0, data, 4, nullptr); }, -1005},
      {"negative position", [] { return ft_SerialNOR_Write(0, -4, data, 4, nullptr); }, -1005},
      {"past its sector", [] { return ft_SerialNOR_Write(1, 0xFF00, data, 0x200, nullptr); },
       -1001},
      {"past the area", [] { return ft_SerialNOR_Write(2, 0xFFFF, data, 2, nullptr); }, -1001},
      {"sector 4", [] { return ft_SerialNOR_Write(4, 0, data, 1, nullptr); }, -1005},
      {"null data", [] { return ft_SerialNOR_Write(0, 0, nullptr, 4, nullptr); }, -1000},
      {"null buffer", [] { return ft_SerialNOR_Read(0, 0, nullptr, 4, nullptr); }, -1000},
  };
  for (const Refusal& c : cases) {
    panel::log_clear();
    const ChildRun run = in_child(c.call);
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(panel::log_lines("ioctl"), Lines{"hwinfo 0x4801"}) << c.name;
    EXPECT_TRUE(panel::log_lines("write").empty()) << c.name;
  }
  panel::set_config("MACHINE_ID", "0x00000D00");  // platform 13: no NOR area
  panel::log_clear();
  // Both calls return -2111, and each makes its own identity query.
  EXPECT_EQ(in_child([] { return ft_SerialNOR_Read(0, 0, data, 4, nullptr); }).result, -2111);
  EXPECT_EQ(in_child([] { return ft_SerialNOR_Write(0, 0, data, 4, nullptr); }).result, -2111);
  EXPECT_EQ(panel::log_lines("ioctl"), (Lines{"hwinfo 0x4801", "hwinfo 0x4801"}));
  // Without an identity the read fails too, rather than report a read it never made.
  set_faults("fail hwinfo 1\n");
  EXPECT_EQ(in_child([] { return ft_SerialNOR_Read(0, 0, data, 4, nullptr); }).result, -2103);
  EXPECT_EQ(in_child([] { return ft_SerialNOR_Write(0, 0, data, 4, nullptr); }).result, -2103);
}

// A 4-byte write into sector 1 erases the whole sector (start 65536, length 65536). It then writes
// all 64 KiB back: the old bytes, with the four new ones merged in at 8 to 11.
TEST_F(Storage, NorWriteMergesOneSector) {
  Bytes old(0x10000);
  // i & 0x5A gives a non-uniform repeating pattern, so any old byte lost in the merge shows.
  for (std::size_t i = 0; i < old.size(); i++) old[i] = static_cast<std::uint8_t>(i & 0x5A);
  node_write("mtd11", 0x10000, old);
  const ChildRun run = in_child(closing([] {
    unsigned int written = 0;
    const int rc = ft_SerialNOR_Write(1, 8, "\xA5\xFF\x0F\xF0", 4, &written);
    return rc != 0 ? rc : written == 4 ? 0 : 1;
  }));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(diag_lines(run.out),
            Lines{"ft_SerialNOR_Write_OneSector() :offset=0x10008, len=0x4 \r\n"});
  Bytes want = old;
  want[8] = 0xA5, want[9] = 0xFF, want[10] = 0x0F, want[11] = 0xF0;
  EXPECT_EQ(node_read("mtd11", 0x10000, 0x10000), want);
  EXPECT_EQ(panel::log_lines("ioctl"),
            (Lines{"hwinfo 0x4801", "mtd11 0x40084d02 start=65536 len=65536"}));
  EXPECT_EQ(panel::log_lines("write"), Lines{"mtd11 off=65536 len=65536"});

  // Platform 14 writes its own partition.
  panel::set_config("MACHINE_ID", "0x0C510E04");
  EXPECT_EQ(in_child([] { return ft_SerialNOR_Write(0, 0, "\x01", 1, nullptr); }).result, 0);
  // On platform 14 the byte lands on mtd12, and the byte after it reads back 0xFF.
  EXPECT_EQ(node_read("mtd12", 0, 2), (Bytes{0x01, 0xFF}));
}

TEST_F(Storage, WholeSectorWriteDoesNotReadFirst) {
  // A backing file that ends after sector 0: reading sector 1 or 2 comes back short.
  ASSERT_EQ(truncate((panel::state_dir() + "/dev/mtd11").c_str(), 0x10000), 0);
  // A full-sector write has nothing to merge, so it succeeds even though the truncated file has no
  // sector 1 to read.
  const ChildRun whole = in_child([] {
    Bytes sector(0x10000, 0x3C);
    return ft_SerialNOR_Write(1, 0, sector.data(), 0x10000, nullptr);
  });
  EXPECT_EQ(whole.result, 0);
  EXPECT_EQ(node_read("mtd11", 0x10000, 0x10000), Bytes(0x10000, 0x3C));

  panel::log_clear();
  const ChildRun partial = in_child([] { return ft_SerialNOR_Write(2, 0, "ab", 2, nullptr); });
  // A partial write must read the sector first. The short read of length 0 stops it with -2200
  // before any erase, so only the identity query is logged.
  EXPECT_EQ(partial.result, -2200);
  EXPECT_EQ(diag_lines(partial.out),
            (Lines{"ft_SerialNOR_Write_OneSector() :offset=0x20000, len=0x2 \r\n",
                   "ft_SerialNOR_Write_OneSector() :failed to read data with length(0x0) \r\n"}));
  EXPECT_EQ(panel::log_lines("ioctl"), Lines{"hwinfo 0x4801"}) << "nothing erased";

  const ChildRun short_read = in_child([] {
    char b[4];
    return ft_SerialNOR_Read(2, 0, b, 4, nullptr);
  });
  // The read path reports the same short read as -2201.
  EXPECT_EQ(short_read.result, -2201);
  EXPECT_EQ(
      diag_lines(short_read.out).back(),
      "ft_SerialNOR_Read_OneSector() :failed to read data from offset=0x00020000, len=4 \r\n");
  // Refills the device file with 0xFF from 0x10000 on, so the file is full length again.
  node_fill("mtd11", 0x10000, 0xFF, 0x30000);
}

TEST_F(Storage, NorEraseAndWriteFailures) {
  // Fault 1 fails the first mtd11 request, the erase. Fault 2 lets the erase pass and fails the
  // write after it. Both give -2200.
  set_faults("fail mtd11 1\n");
  const ChildRun erase =
      in_child(closing([] { return ft_SerialNOR_Write(0, 4, "x", 1, nullptr); }));
  EXPECT_EQ(erase.result, -2200);
  EXPECT_EQ(diag_lines(erase.out).back(),
            "ft_SerialNOR_Write_OneSector() :ERROR : Failed to Erase from offs(0x0) "
            "length(0x10000) \r\n");
  set_faults("fail mtd11 2\n");
  const ChildRun write =
      in_child(closing([] { return ft_SerialNOR_Write(0, 4, "x", 1, nullptr); }));
  EXPECT_EQ(write.result, -2200);
  EXPECT_EQ(diag_lines(write.out).back(),
            "ft_SerialNOR_Write_OneSector() :ERROR :Failed to Write Data from offset(0x4) or "
            "len(0x1) \r\n");
  set_faults("");
  // The one-sector writer is called directly with a node that cannot be opened, giving -2200.
  const ChildRun missing =
      in_child([] { return ft_SerialNOR_Write_OneSector("/dev/mtd9", "x", 0, 0, 1); });
  EXPECT_EQ(missing.result, -2200);
  EXPECT_EQ(diag_lines(missing.out).back(),
            "ft_SerialNOR_Write_OneSector() :ERROR : Cannot open /dev/mtd9. \r\n");
  // The one-sector reader checks bounds itself: 0x2FFFE + 4 = 0x30002 passes the 0x30000 end,
  // giving -2201.
  const ChildRun overflow = in_child([] {
    char b[4];
    return ft_SerialNOR_Read_OneSector("/dev/mtd11", b, 0x2FFFE, 4);
  });
  EXPECT_EQ(overflow.result, -2201);
  EXPECT_EQ(
      diag_lines(overflow.out).back(),
      "ft_SerialNOR_Read_OneSector() :ERROR : offset(0x2fffe) or length(0x4) is overflow. \r\n");
}

}  // namespace
