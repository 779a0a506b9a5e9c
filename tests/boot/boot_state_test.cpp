// Boot state in SRAM: flag record, boot information area, clearing and the
// SRAM primitives, against the simulated SRAM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "Img_CommFunction.h"
#include "Img_OS_Wrapper.h"
#include "libbroken.h"
#include "panel.h"

namespace {

// inet_addr gives the address in network byte order, so its bytes lie in memory in dotted order,
// which is what the layout checks compare against.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// Assembles a little-endian 32-bit word from four bytes at an offset. The top byte is widened
// before the shift by 24, so a byte of 0x80 or more does not shift into the sign bit of int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A record whose first entry has every address set and whose second has only a gateway. Its
// install source ends well inside its field, so it passes the setter's end check.
BootInfoRecord sample_record() {
  BootInfoRecord r{};
  r.eth[0] = {0, ip("10.0.0.5"), ip("255.255.0.0"), ip("10.0.0.1"), 3};
  r.eth[1] = {1, 0, 0, ip("172.16.0.1"), 4};
  std::strcpy(r.source, "/misc/usb/pkg");
  return r;
}

// Writes a raw area: length, checksum over `sum_words` words (plus an
// error, to damage it), and payload.
void write_area(const BootInfoRecord& payload, std::uint32_t length, std::uint32_t sum_words,
                std::uint32_t error = 0) {
  // 92 words are the 368 bytes of the payload. The checksum is their plain unsigned sum, wrapping
  // on overflow, and a nonzero error makes it disagree with the payload.
  std::uint32_t words[92];
  std::memcpy(words, &payload, sizeof words);
  const std::uint32_t sum = std::accumulate(words, words + sum_words, 0u) + error;
  const std::uint32_t head[2] = {length, sum};
  // The header goes at byte 12, just after the three-word flag record, and the payload at 20, so
  // the whole state spans bytes 0 to 388 (20 + 368).
  panel::sram_write(12, head, sizeof head);
  panel::sram_write(20, &payload, sizeof payload);
}

void write_flag(std::uint32_t magic, std::uint32_t value) {
  // The flag record is magic, value and a zero third word, at the start of SRAM.
  const std::uint32_t rec[3] = {magic, value, 0};
  panel::sram_write(0, rec, sizeof rec);
}

class BootState : public ::testing::Test {
 protected:
  // Each test starts from zeroed SRAM. The recorded size matches the simulated SRAM, and the
  // factory size is 0xFFFFFFFF, which the factory case table shows reads as no factory area.
  void SetUp() override {
    panel::sram_zero();
    panel::set_config("HWINFO_SRAM_KIB", std::to_string(panel::sram_size() / 1024));
    panel::set_config("HWINFO_FACTORY_KIB", "0xFFFFFFFF");
  }
};

TEST_F(BootState, StoredLayoutIsByteExact) {
  const BootInfoRecord rec = sample_record();
  ASSERT_EQ(0, Set_BrokenFlag(2, &rec));

  // 388 bytes: 12 for the flag record, 8 for length and checksum, and 368 for the record.
  const auto raw = panel::sram_read(0, 388);
  const std::vector<std::uint8_t> magic(raw.begin(), raw.begin() + 4);
  EXPECT_EQ((std::vector<std::uint8_t>{0x39, 0x39, 0xA5, 0xA5}), magic);
  EXPECT_EQ(2u, le32(raw, 4));
  EXPECT_EQ(0u, le32(raw, 8));
  EXPECT_EQ(368u, le32(raw, 12));
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 92; ++i) sum += le32(raw, 20 + 4 * i);
  EXPECT_EQ(sum, le32(raw, 16));
  EXPECT_EQ(0, std::memcmp(&rec, raw.data() + 20, sizeof rec));
  // Addresses lie in dotted order.
  EXPECT_EQ((std::vector<std::uint8_t>{10, 0, 0, 5}),
            std::vector<std::uint8_t>(raw.begin() + 24, raw.begin() + 28));

  // The flag starts at 9, so a read that left it alone would fail.
  std::uint32_t flag = 9;
  BootInfoRecord back{};
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(2u, flag);
  EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof rec));
}

TEST_F(BootState, DefaultEntriesHoldTheDocumentedAddresses) {
  EXPECT_EQ(ip("192.168.1.80"), eth1Info.address);
  EXPECT_EQ(ip("255.255.255.0"), eth1Info.netmask);
  EXPECT_EQ(ip("192.168.1.1"), eth1Info.gateway);
  EXPECT_EQ(ip("192.168.2.80"), eth2Info.address);
  EXPECT_EQ(ip("192.168.2.1"), eth2Info.gateway);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&eth1Info.address);
  EXPECT_EQ(0xC0, bytes[0]);
  EXPECT_EQ(0x50, bytes[3]);
}

TEST_F(BootState, ClearedAreaReadsZeroAndAFlagAloneIsAccepted) {
  // After SetUp the SRAM is all zero, so the magic is missing and the flag reads 0. The record
  // passed in comes back with its first address zeroed.
  std::uint32_t flag = 7;
  BootInfoRecord rec = sample_record();
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &rec));
  EXPECT_EQ(0u, flag);
  EXPECT_EQ(BootInfoRecord{}.eth[0].address, rec.eth[0].address);

  // A flag set without a record leaves the area at length 0 and checksum 0, and that area reads
  // back as an all-zero record.
  ASSERT_EQ(0, Set_BrokenFlag(1, nullptr));
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &rec));
  EXPECT_EQ(1u, flag);
  const BootInfoRecord zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &rec, sizeof rec))
      << "length 0, checksum 0 is a valid empty area";
}

TEST_F(BootState, FlagWithoutRecordKeepsTheArea) {
  const BootInfoRecord rec = sample_record();
  // Setting flag 3 without a record must not touch the area written with flag 2. The flag is then
  // put back to 2 by hand so that the record is read again.
  ASSERT_EQ(0, Set_BrokenFlag(2, &rec));
  ASSERT_EQ(0, Set_BrokenFlag(3, nullptr));
  write_flag(BROKEN_FLAG_MAGIC, 2);
  std::uint32_t flag = 0;
  BootInfoRecord back{};
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof rec));
}

TEST_F(BootState, OutOfRangeValueOrWrongMagicReadsZero) {
  // In these cases only value 3 under the right magic survives; value 4, 0xFFFFFFFF, another magic
  // or a zero magic all read as flag 0. The setter returns 0 for 4, yet the flag then still reads
  // 0.
  struct {
    std::uint32_t magic, value, expected;
  } cases[] = {
      {BROKEN_FLAG_MAGIC, 3, 3},
      {BROKEN_FLAG_MAGIC, 4, 0},
      {BROKEN_FLAG_MAGIC, 0xFFFFFFFF, 0},
      {0x3939A5A5, 1, 0},
      {0, 2, 0},
  };
  for (const auto& c : cases) {
    write_flag(c.magic, c.value);
    std::uint32_t flag = 99;
    ASSERT_EQ(0, Get_BrokenFlag(&flag, nullptr));
    EXPECT_EQ(c.expected, flag) << std::hex << c.magic << " " << c.value;
  }
  ASSERT_EQ(0, Set_BrokenFlag(4, nullptr));
  std::uint32_t flag = 99;
  ASSERT_EQ(0, Get_BrokenFlag(&flag, nullptr));
  EXPECT_EQ(0u, flag);
}

TEST_F(BootState, ShortStoredLengthLimitsOnlyTheChecksum) {
  // A stored length of 8 with a checksum over only the first 2 words is accepted, and the reader
  // still copies all 368 bytes.
  BootInfoRecord rec = sample_record();
  write_flag(BROKEN_FLAG_MAGIC, 1);
  write_area(rec, 8, 2);
  std::uint32_t flag = 0;
  BootInfoRecord back{};
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof rec)) << "all 368 bytes are copied";
}

TEST_F(BootState, DamagedAreaGivesDefaultsOrFlagZero) {
  const BootInfoRecord rec = sample_record();
  // The defaults record is what Get_BrokenFlag returns in place of a damaged area, while the flag
  // itself is kept.
  BootInfoRecord defaults{};
  ReadDefaultInfoArea(&defaults);
  struct {
    std::uint32_t length, error;
  } damage[] = {{368, 1}, {368, 0x80000000}, {372, 0}, {0xFFFFFFFF, 0}};
  for (const auto& d : damage) {
    write_flag(BROKEN_FLAG_MAGIC, 2);
    write_area(rec, d.length, 92, d.error);
    std::uint32_t flag = 0;
    BootInfoRecord back{};
    ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
    EXPECT_EQ(2u, flag);
    EXPECT_EQ(0, std::memcmp(&defaults, &back, sizeof back)) << d.length;

    // The _existed reader answers the same damage differently: flag 0 and an all-zero record.
    ASSERT_EQ(0, Get_BrokenFlag_existed(&flag, &back));
    EXPECT_EQ(0u, flag);
    const BootInfoRecord zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &back, sizeof back));
  }
}

TEST_F(BootState, HostOrderDefaultsAreReplacedWhole) {
  BootInfoRecord rec = sample_record();
  // eth[0] holds the default addresses written as host-order integers rather than in network
  // order, with another source. The reader then returns the defaults for the whole record, not
  // just that entry.
  rec.eth[0] = {1, 0xC0A80150, 0xFFFFFF00, 0xC0A80101, 0};
  std::strcpy(rec.source, "/misc/usb/old");
  write_flag(BROKEN_FLAG_MAGIC, 1);
  write_area(rec, 368, 92);
  BootInfoRecord defaults{}, back{};
  ReadDefaultInfoArea(&defaults);
  std::uint32_t flag = 0;
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(0, std::memcmp(&defaults, &back, sizeof back));
  // The variant that reports what exists keeps it as stored.
  ASSERT_EQ(0, Get_BrokenFlag_existed(&flag, &back));
  EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof back));
}

TEST_F(BootState, RecordIsOnlyReadForPendingUpdates) {
  const BootInfoRecord rec = sample_record();
  // With flag 3 the record is stored, but Get_BrokenFlag does not return it. The caller's record,
  // prefilled from the sample, comes back with its first address zeroed.
  ASSERT_EQ(0, Set_BrokenFlag(3, &rec));
  std::uint32_t flag = 0;
  BootInfoRecord back = sample_record();
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(3u, flag);
  EXPECT_EQ(0u, back.eth[0].address);
}

TEST_F(BootState, InstallSourceWithoutEndIsRefusedAndNothingChanges) {
  const BootInfoRecord good = sample_record();
  ASSERT_EQ(0, Set_BrokenFlag(2, &good));
  // Snapshot of the 388 bytes of state, to show that the refused write changed none of them.
  const auto before = panel::sram_read(0, 388);
  BootInfoRecord bad = sample_record();
  // Filling the whole source field leaves no terminator, so the setter returns -1.
  std::memset(bad.source, 'x', sizeof bad.source);
  EXPECT_EQ(-1, Set_BrokenFlag(1, &bad));
  EXPECT_EQ(before, panel::sram_read(0, 388));

  // A 299-character source is the longest that fits.
  std::memset(bad.source, 'y', 299);
  bad.source[299] = '\0';
  EXPECT_EQ(0, Set_BrokenFlag(2, &bad));
}

TEST_F(BootState, MissingDeviceFailsEveryOperation) {
  // With the SRAM device unplugged, every call returns -1. The device is plugged back in so that
  // later tests see it.
  panel::device_unplug("sram");
  std::uint32_t flag = 0, base = 0, kib = 0;
  std::uint8_t byte = 0;
  BootInfoRecord rec = sample_record();
  EXPECT_EQ(-1, Get_BrokenFlag(&flag, &rec));
  EXPECT_EQ(-1, Get_BrokenFlag_existed(&flag, &rec));
  EXPECT_EQ(-1, Set_BrokenFlag(1, &rec));
  EXPECT_EQ(-1, Img_SRAM_GET_INFO(&base, &kib));
  EXPECT_EQ(-1, Img_SRAM_READ_8BIT(0, &byte));
  EXPECT_EQ(-1, Img_Clear_UpdateInfo());
  panel::device_plug("sram");
}

TEST_F(BootState, PrimitivesReachTheRightBytes) {
  std::uint32_t base = 1, kib = 0;
  // base starts at 1 to show that the call writes 0.
  ASSERT_EQ(0, Img_SRAM_GET_INFO(&base, &kib));
  EXPECT_EQ(0u, base);
  EXPECT_EQ(panel::sram_size() / 1024, kib);

  ASSERT_EQ(0, Img_SRAM_WRITE_8BIT(4000, 0xAB));
  std::uint8_t byte = 0;
  ASSERT_EQ(0, Img_SRAM_READ_8BIT(4000, &byte));
  EXPECT_EQ(0xAB, byte);
  EXPECT_EQ(0xAB, panel::sram_read(4000, 1)[0]);

  // Bytes 5000 through 5009 are set; byte 5010 stays 0 from SetUp.
  ASSERT_EQ(0, Img_SRAM_MEMSET(5000, 0x7E, 10));
  EXPECT_EQ(std::vector<std::uint8_t>(10, 0x7E), panel::sram_read(5000, 10));
  EXPECT_EQ(0, panel::sram_read(5010, 1)[0]);

  const char text[] = "block";
  ASSERT_EQ(0, Img_SRAM_WRITE_BLOCK(6000, text, sizeof text));
  char back[sizeof text] = {};
  ASSERT_EQ(0, Img_SRAM_READ_BLOCK(6000, back, sizeof back));
  EXPECT_STREQ(text, back);
}

TEST_F(BootState, FactoryAreaIsTrustedOnlyWhenItDescribesThisSram) {
  // In this table a nonzero result comes only when the recorded size equals the size passed in and
  // the factory size is 16. A factory size equal to the SRAM size, one above it, 0 or 0xFFFFFFFF
  // all give 0, as does a recorded size that disagrees, while the call still returns 0.
  struct {
    const char* recorded_kib;
    const char* factory_kib;
    std::uint32_t size_kib, expected;
  } cases[] = {
      {"128", "0xFFFFFFFF", 128, 0}, {"128", "16", 128, 16}, {"64", "16", 128, 0},
      {"128", "128", 128, 0},        {"128", "200", 128, 0}, {"128", "0", 128, 0},
  };
  for (const auto& c : cases) {
    panel::set_config("HWINFO_SRAM_KIB", c.recorded_kib);
    panel::set_config("HWINFO_FACTORY_KIB", c.factory_kib);
    std::uint32_t factory = 77;
    ASSERT_EQ(0, Img_SRAM_GET_FCTINFO(c.size_kib, &factory));
    EXPECT_EQ(c.expected, factory) << c.recorded_kib << " " << c.factory_kib;
  }
}

TEST_F(BootState, ClearingStopsAtTheFactoryArea) {
  const std::uint32_t kib = panel::sram_size() / 1024;
  panel::set_config("HWINFO_FACTORY_KIB", "16");
  // For example, with 128 KiB of SRAM and a 16 KiB factory area, the factory area starts at 112 *
  // 1024 = 114688.
  const std::uint32_t factory_at = (kib - 16) * 1024;
  // Filling with 0xEE first makes every byte that the clearing leaves alone visible.
  panel::sram_fill(0, 0xEE, panel::sram_size());
  const BootInfoRecord rec = sample_record();
  ASSERT_EQ(0, Set_BrokenFlag(2, &rec));

  // Clearing the update info keeps bytes 0 to 388 (flag and area), skips bytes 388 to 992, and
  // zeroes everything from 992 up to the factory area.
  ASSERT_EQ(0, Img_Clear_UpdateInfo());
  std::uint32_t flag = 0;
  BootInfoRecord back{};
  ASSERT_EQ(0, Get_BrokenFlag(&flag, &back));
  EXPECT_EQ(2u, flag);
  EXPECT_STREQ("/misc/usb/pkg", back.source);
  EXPECT_EQ(std::vector<std::uint8_t>(604, 0xEE), panel::sram_read(388, 604))
      << "unused gap untouched";
  EXPECT_EQ(std::vector<std::uint8_t>(factory_at - 992, 0),
            panel::sram_read(992, factory_at - 992));
  EXPECT_EQ(std::vector<std::uint8_t>(16 * 1024, 0xEE), panel::sram_read(factory_at, 16 * 1024));

  // Clearing the SRAM zeroes everything below the factory area, flag and area included, and still
  // leaves the factory area as it was.
  ASSERT_EQ(0, Img_Clear_SRAM());
  EXPECT_EQ(std::vector<std::uint8_t>(factory_at, 0), panel::sram_read(0, factory_at));
  EXPECT_EQ(std::vector<std::uint8_t>(16 * 1024, 0xEE), panel::sram_read(factory_at, 16 * 1024));
}

TEST_F(BootState, ClearingRefusesWithoutAUsableDescription) {
  panel::sram_fill(0, 0xEE, 2048);
  // Without the hardware description, both clears return -1 and the SRAM keeps its 0xEE bytes.
  panel::device_unplug("hwinfo");
  EXPECT_EQ(-1, Img_Clear_SRAM());
  EXPECT_EQ(-1, Img_Clear_UpdateInfo());
  panel::device_plug("hwinfo");
  EXPECT_EQ(std::vector<std::uint8_t>(2048, 0xEE), panel::sram_read(0, 2048));
}

}  // namespace
