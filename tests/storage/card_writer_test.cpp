// The image writers and the card eraser against a recording card.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include "Img_CommFunction.h"
#include "Img_OS_Wrapper.h"
#include "card.h"
#include "panel.h"

namespace {

using card::Request;

// Deterministic bytes that differ per seed and per 512-byte sector. The i*131 term repeats every
// 256 bytes, so the i >> 9 term is what tells sectors apart. With seed 1, byte 0 is 17 and byte
// 512 is 18.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  return v;
}

// The requests as (op, first, count), without the data they carried.
struct Op {
  char op;
  std::int32_t first, count;
  bool operator==(const Op&) const = default;
};
// Lets gtest print an Op in failure messages as the op, first sector, a slash and the count, e.g.
// R20/1.
void PrintTo(const Op& o, std::ostream* os) { *os << o.op << o.first << '/' << o.count; }

// Maps the card's recorded requests, in order, onto Op, so expectations can ignore the bytes each
// one carried.
std::vector<Op> ops() {
  std::vector<Op> out;
  for (const Request& r : card::requests()) out.push_back({r.op, r.first, r.count});
  return out;
}

constexpr std::int64_t kSector = 512;
constexpr std::uint8_t kOld = 0xA5;  // what the card held before

// Each test starts on a freshly bound card file in the simulator's state directory and ends with
// the seams unbound, so no bound card outlives the test.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { card::bind(panel::state_dir() + "/card.img"); }
  void TearDown() override { card::unbind(); }
};

// ---- chunking ----

struct ChunkCase {
  // length bytes are written at byte offset from the start of sector base; expected lists the
  // requests that write must issue.
  std::int32_t length, offset, base;
  std::vector<Op> expected;
};

TEST_F(CardTest, ChunkSplitsIntoHeadBodyAndTail) {
  // Partial sectors at either end are read, merged and written back one sector at a time, while
  // the whole sectors between them go in one write. E.g. 2148 bytes at offset 1536 start aligned
  // on sector 23, write the four whole sectors 23 to 26 in one request, and leave a 100-byte tail
  // in sector 27.
  const ChunkCase cases[] = {
      // head 412 bytes at position 100, one whole sector, a tail of 76 bytes
      {1000, 100, 20, {{'R', 20, 1}, {'W', 20, 1}, {'W', 21, 1}, {'R', 22, 1}, {'W', 22, 1}}},
      {1024, 0, 20, {{'W', 20, 2}}},                 // whole sectors only, no reads
      {100, 600, 20, {{'R', 21, 1}, {'W', 21, 1}}},  // inside one sector
      {412, 100, 20, {{'R', 20, 1}, {'W', 20, 1}}},  // head ends on the boundary
      {300, 0, 20, {{'R', 20, 1}, {'W', 20, 1}}},    // tail only
      {2148, 1536, 20, {{'W', 23, 4}, {'R', 27, 1}, {'W', 27, 1}}},
      {5, 511, 7, {{'R', 7, 1}, {'W', 7, 1}, {'R', 8, 1}, {'W', 8, 1}}},  // one byte, then a tail
  };
  // Bumped per case so each case writes distinct data, and a sector left over from an earlier case
  // cannot pass.
  unsigned seed = 0;
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes at " << c.offset << " base " << c.base);
    const std::int64_t start = c.base * kSector;
    // Four extra sectors of old content behind the range catch a write that spills past its end.
    const std::size_t around = 4 * kSector;
    // Old content around the range shows whether the merged sectors keep their bytes outside
    // offset..offset+length.
    card::fill(start, c.offset + c.length + around, kOld);
    // Drops the requests of earlier cases so ops() shows only this write.
    card::clear_requests();
    const auto data = pattern(static_cast<std::size_t>(c.length), ++seed);

    ASSERT_EQ(0, Img_Write_SD_Sector(c.length, data.data(), c.offset, c.base));
    EXPECT_EQ(c.expected, ops());

    // The whole region as it must read afterwards: old bytes everywhere except the written range.
    auto expected = std::vector<std::uint8_t>(c.offset + c.length + around, kOld);
    std::copy(data.begin(), data.end(), expected.begin() + c.offset);
    EXPECT_EQ(expected, card::read(start, expected.size()));
  }
}

TEST_F(CardTest, BodyIsWrittenStraightFromTheCallersData) {
  const auto data = pattern(1000, 3);
  ASSERT_EQ(0, Img_Write_SD_Sector(1000, data.data(), 100, 20));
  // With 1000 bytes at 100 in sector 20, the requests are R20, W20 and then the whole-sector write
  // of sector 21. Its 512 bytes are data[412..923], the bytes right after the 412-byte head.
  const auto& body = card::requests()[2];
  ASSERT_EQ('W', body.op);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 412, data.begin() + 924), body.data);
}

TEST_F(CardTest, RefusedChunksWriteNothing) {
  auto data = pattern(1024, 4);
  struct Bad {
    const char* what;
    std::function<int()> call;
  };
  // Each chunk ends past its image's room or overflows a 32-bit position. E.g. the boot loader
  // case ends at 1 MiB - 512 + 513, one byte past 1 MiB, and the root fs overflow case adds 1024
  // to INT32_MAX - 10.
  const Bad cases[] = {
      {"negative length", [&] { return Img_Write_SD_Sector(-1, data.data(), 0, 20); }},
      {"negative offset", [&] { return Img_Write_SD_Sector(16, data.data(), -512, 20); }},
      {"negative base", [&] { return Img_Write_SD_Sector(16, data.data(), 0, -1); }},
      {"no data", [&] { return Img_Write_SD_Sector(16, nullptr, 0, 20); }},
      {"sector number past 2^31",
       [&] { return Img_Write_SD_Sector(1024, data.data(), 1024, INT32_MAX - 1); }},
      {"boot loader past 1 MiB",
       [&] { return Img_Write_Bootloader(513, data.data(), 1024 * 1024 - 512); }},
      {"boot data past 6 MiB",
       [&] { return Img_Write_BootData(2, data.data(), 6 * 1024 * 1024 - 1); }},
      {"raw data past 128 KiB", [&] { return Img_Write_RawData(1, data.data(), 128 * 1024); }},
      {"kernel past 16 MiB",
       [&] { return Img_Write_Kernel(1024, data.data(), 16 * 1024 * 1024 - 512, 0); }},
      {"root fs past 256 MiB",
       [&] { return Img_Write_RootFs(512, data.data(), 256 * 1024 * 1024 - 511); }},
      {"root fs, offset overflowing",
       [&] { return Img_Write_RootFs(1024, data.data(), INT32_MAX - 10); }},
      {"doubled, negative offset", [&] { return Img_Write_BootData(16, data.data(), -16); }},
      {"first-stage loader", [&] { return Img_Write_Xloader(512, data.data(), 0); }},
  };
  // Every refusal must return -1 before any card request. Requests are cleared per case, so the
  // emptiness check covers that call alone.
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    card::clear_requests();
    EXPECT_EQ(-1, c.call());
    EXPECT_TRUE(card::requests().empty());
  }
  EXPECT_EQ(pattern(1024, 4), data);  // a refused kernel chunk keeps its first sector
}

// A zero-length chunk succeeds without touching the card even with null data, unlike the 16-byte
// null case refused above.
TEST_F(CardTest, EmptyChunksSucceedWithoutRequests) {
  EXPECT_EQ(0, Img_Write_SD_Sector(0, nullptr, 0, 20));
  EXPECT_EQ(0, Img_Write_Bootloader(0, nullptr, 4096));
  EXPECT_EQ(0, Img_Write_RootFs(0, nullptr, 0));
  EXPECT_TRUE(card::requests().empty());
}

// ---- doubled images ----

struct Doubled {
  // first and second are the starting sectors of the two copies, and room_bytes is how many bytes
  // each image may use. E.g. the boot loader copies are 2048 sectors apart, exactly 1 MiB.
  const char* name;
  int (*write)(std::int32_t, const std::uint8_t*, std::int32_t);
  std::int32_t first, second, room_bytes;
};
const Doubled kDoubled[] = {
    {"boot loader", Img_Write_Bootloader, 20, 2068, 1024 * 1024},
    {"boot data", Img_Write_BootData, 4116, 16404, 6 * 1024 * 1024},
    {"raw data", Img_Write_RawData, 28692, 28948, 128 * 1024},  // the first copy's room decides
};

TEST_F(CardTest, DoubledImagesGoToBothCopies) {
  for (const Doubled& d : kDoubled) {
    SCOPED_TRACE(d.name);
    const auto chunk = pattern(1536, 5);
    card::clear_requests();
    // 1536 bytes at byte 1024 start two sectors in and span three whole sectors, so each copy gets
    // one aligned 3-sector write at its first + 2.
    ASSERT_EQ(0, d.write(1536, chunk.data(), 1024));
    const std::vector<Op> expected{{'W', d.first + 2, 3}, {'W', d.second + 2, 3}};
    EXPECT_EQ(expected, ops());
    EXPECT_EQ(chunk, card::read(d.first * kSector + 1024, chunk.size()));
    EXPECT_EQ(chunk, card::read(d.second * kSector + 1024, chunk.size()));

    // The last sector of the room is still the image's.
    card::clear_requests();
    ASSERT_EQ(0, d.write(512, chunk.data(), d.room_bytes - 512));
    // For the boot loader this is 20 + 2048 - 1 = 2067, the sector just before the second copy at
    // 2068.
    EXPECT_EQ(d.first + d.room_bytes / 512 - 1, ops().at(0).first);
  }
}

TEST_F(CardTest, SecondCopyOnlyAfterTheFirstSucceeded) {
  const auto chunk = pattern(512, 6);
  for (const Doubled& d : kDoubled) {
    SCOPED_TRACE(d.name);
    // Old content in both copies' first sectors makes an untouched second copy visible after a
    // failed write.
    card::fill(d.first * kSector, 512, kOld);
    card::fill(d.second * kSector, 512, kOld);

    card::clear_requests();
    card::fail_request(1);
    // Request 1 is the first copy's write, and its failure returns -1 at once.
    EXPECT_EQ(-1, d.write(512, chunk.data(), 0));
    EXPECT_EQ(1u, card::requests().size());  // no attempt at the second copy

    card::clear_requests();
    card::fail_request(2);
    // Request 2 is the second copy's write. After it fails, the first copy keeps the new data and
    // the second keeps its old data.
    EXPECT_EQ(-1, d.write(512, chunk.data(), 0));
    EXPECT_EQ(chunk, card::read(d.first * kSector, 512));  // nothing rolled back
    EXPECT_EQ(std::vector<std::uint8_t>(512, kOld), card::read(d.second * kSector, 512));
  }
}

TEST_F(CardTest, AFailedReadEndsTheChunk) {
  const auto data = pattern(1000, 7);
  card::fail_request(1);  // the head's read
  EXPECT_EQ(-1, Img_Write_SD_Sector(1000, data.data(), 100, 20));
  // The head's read-modify-write needs the read first; when the read fails, no write of any part
  // follows.
  EXPECT_EQ((std::vector<Op>{{'R', 20, 1}}), ops());
}

TEST_F(CardTest, RootFsStartsPartitionOne) {
  const auto data = pattern(4096, 8);
  ASSERT_EQ(0, Img_Write_RootFs(4096, data.data(), 8192));
  // Byte 8192 of the root fs is 16 sectors into partition one, whose first sector 63508 is the
  // start sfdisk reports below. The 4096 bytes make one 8-sector write.
  EXPECT_EQ((std::vector<Op>{{'W', 63508 + 16, 8}}), ops());
  EXPECT_EQ(data, card::read((63508 + 16) * kSector, data.size()));
}

// ---- kernel ----

constexpr std::int32_t kKernel = 30740;

// With the last-chunk flag set in one call, the kernel is first written with its first sector as
// 0xFF and then that sector alone with its real bytes. Until the second write, the card's first
// kernel sector reads blank.
TEST_F(CardTest, KernelInOneCallWritesItsFirstSectorLast) {
  const auto image = pattern(2048, 9);
  // A copy, because the writer overwrites the first 512 bytes of the buffer it is given.
  auto buffer = image;
  ASSERT_EQ(0, Img_Write_Kernel(2048, buffer.data(), 0, 1));
  EXPECT_EQ((std::vector<Op>{{'W', kKernel, 4}, {'W', kKernel, 1}}), ops());

  auto blanked_head = image;
  std::fill_n(blanked_head.begin(), 512, 0xFF);
  EXPECT_EQ(blanked_head, card::requests()[0].data);
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 512),
            card::requests()[1].data);
  EXPECT_EQ(image, card::read(kKernel * kSector, image.size()));
  // The caller's buffer carries the blank head.
  EXPECT_EQ(blanked_head, buffer);
}

// The third call gets only buffer + 2024, yet its final one-sector write carries the image's first
// 512 bytes. So the writer keeps the first sector from the first chunk across calls. The three
// chunks are 1024 + 1000 + 976 = 3000 bytes in all.
TEST_F(CardTest, KernelInChunksLooksBlankUntilTheLastOne) {
  const auto image = pattern(3000, 10);
  auto buffer = image;
  ASSERT_EQ(0, Img_Write_Kernel(1024, buffer.data(), 0, 0));
  ASSERT_EQ(0, Img_Write_Kernel(1000, buffer.data() + 1024, 1024, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(512, 0xFF), card::read(kKernel * kSector, 512));
  ASSERT_EQ(0, Img_Write_Kernel(976, buffer.data() + 2024, 2024, 1));
  EXPECT_EQ(image, card::read(kKernel * kSector, image.size()));

  const Request& last = card::requests().back();
  EXPECT_EQ((Op{'W', kKernel, 1}), (Op{last.op, last.first, last.count}));
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 512), last.data);
}

// The first sector kept from a chunk at offset 0 is needed to finish a kernel. It is used up when
// a kernel finishes, and it survives a failed finishing write.
TEST_F(CardTest, KernelWithoutItsFirstSectorIsRefused) {
  auto image = pattern(2048, 11);
  // A first chunk too short to hold the first sector.
  EXPECT_EQ(-1, Img_Write_Kernel(511, image.data(), 0, 0));
  EXPECT_EQ(-1, Img_Write_Kernel(0, image.data(), 0, 1));
  EXPECT_EQ(pattern(2048, 11), image);  // untouched
  // A finished kernel's first sector is not reused for the next one.
  ASSERT_EQ(0, Img_Write_Kernel(1024, image.data(), 0, 1));
  card::clear_requests();
  // The previous kernel finished, so a last chunk not starting at 0 has no first sector to write
  // and is refused before any request.
  EXPECT_EQ(-1, Img_Write_Kernel(512, image.data() + 1024, 1024, 1));
  EXPECT_TRUE(card::requests().empty());
  // A last chunk whose header write fails can be sent again.
  auto again = pattern(1024, 12);
  ASSERT_EQ(0, Img_Write_Kernel(512, again.data(), 0, 0));
  // Counting from here, request 1 is the body write of sector 30741 and request 2 is the header
  // write of sector 30740, which fails.
  card::fail_request(2);
  EXPECT_EQ(-1, Img_Write_Kernel(512, again.data() + 512, 512, 1));
  // Resending the same last chunk succeeds, so the kept first sector outlived the failure.
  EXPECT_EQ(0, Img_Write_Kernel(512, again.data() + 512, 512, 1));
  EXPECT_EQ(pattern(1024, 12), card::read(kKernel * kSector, 1024));
}

// ---- erase ----

std::vector<std::uint8_t> le32(std::uint32_t v) {
  // The four bytes of v, least significant first.
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A 512-byte sector holding a four-character magic, the CRC field at byte 4, and the values 1, 20
// and 2068 at bytes 32, 36 and 40. The 20 and 2068 are the boot loader copies' first sectors from
// kDoubled; every other byte is zero.
std::vector<std::uint8_t> expected_card_header() {
  std::vector<std::uint8_t> h(512, 0);
  const std::string magic = "SDhd";
  std::copy(magic.begin(), magic.end(), h.begin());
  auto put = [&](std::size_t at, std::uint32_t v) {
    const auto b = le32(v);
    std::copy(b.begin(), b.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(4, 0xFFFFFFFF);  // CRC of 20 zero bytes
  put(32, 1);
  put(36, 20);
  put(40, 2068);
  return h;
}

TEST(CardCrc, MatchesTheReflectedCrc32StartedFromZero) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0xD202D277u, Img_Card_Crc32(digits, sizeof digits));
  const std::uint8_t zeros[20] = {};
  // This is the value the expected card header stores at byte 4.
  EXPECT_EQ(0xFFFFFFFFu, Img_Card_Crc32(zeros, sizeof zeros));
}

// Fills the whole SRAM with 0x5A first, so any write the erase makes to SRAM shows in
// sram_untouched.
class EraseTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    panel::sram_fill(0, 0x5A, panel::sram_size());
  }
  bool sram_untouched() {
    const auto now = panel::sram_read(0, panel::sram_size());
    return std::all_of(now.begin(), now.end(), [](std::uint8_t b) { return b == 0x5A; });
  }
  // The exact request sequence of a successful erase on a card of the given size. It starts with
  // the card information, then one write for each listed erase sector, skipping -1 markers. Next
  // come a read and write of the last sector for the card header, a write of sector 0 for the
  // partition table, and finally the erase of NOR sector 3.
  std::vector<Op> expected_ops(std::uint32_t sectors) {
    // The card's size comes first, before anything is written.
    std::vector<Op> e{{'I', 0, 0}};
    for (std::int32_t s : ulEraseSector)
      if (s != -1) e.push_back({'W', s, 1});
    const auto last = static_cast<std::int32_t>(sectors - 1);
    e.insert(e.end(), {{'R', last, 1}, {'W', last, 1}, {'W', 0, 1}, {'E', 3, 1}});
    return e;
  }
};

TEST_F(EraseTest, BlanksRepartitionsAndResetsTheSram) {
  ASSERT_EQ(0, Img_Erase_Storage());
  EXPECT_EQ(expected_ops(card::kSectors), ops());
  // Of the listed erase sectors, 14 are real; the rest are -1 markers.
  EXPECT_EQ(14, std::count_if(ulEraseSector.begin(), ulEraseSector.end(),
                              [](std::int32_t s) { return s != -1; }));

  for (std::int32_t s : ulEraseSector) {
    if (s != -1) {
      EXPECT_EQ(std::vector<std::uint8_t>(512, 0xFF), card::read(s * kSector, 512))
          << "sector " << s;
    }
  }
  // The header goes to the card's very last sector, 2097151 on a 1 GiB card.
  EXPECT_EQ(expected_card_header(), card::read((card::kSectors - 1) * kSector, 512));
  EXPECT_EQ(std::vector<std::uint8_t>(ucSD_PatitionTable.begin(), ucSD_PatitionTable.end()),
            card::read(0, 512));

  // SRAM: all zero but a fresh update header.
  EXPECT_EQ(0, Img_SRAM_InitCheck());
  const auto sram = panel::sram_read(0, panel::sram_size());
  for (std::size_t i = 0; i < sram.size(); ++i) {
    if (i < SRAM_UPDATE_HEADER_OFFSET || i >= SRAM_UPDATE_HEADER_OFFSET + sizeof(UpdateHeader)) {
      ASSERT_EQ(0, sram[i]) << "SRAM byte " << i;
    }
  }
}

// Fails each request of a successful erase in turn. The request count equals n, so nothing is
// tried after the failure. The SRAM stays at 0x5A unless the only failure is the final NOR erase.
TEST_F(EraseTest, StopsAtTheFirstFailureAndResetsTheSramOnlyAfterTheCard) {
  const std::size_t total = expected_ops(card::kSectors).size();
  for (std::size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " fails");
    // Rebinds a fresh card and refills the SRAM, since the previous round changed both.
    SetUp();
    card::fail_request(static_cast<int>(n));
    EXPECT_EQ(-1, Img_Erase_Storage());
    EXPECT_EQ(n, card::requests().size());
    const bool card_done = n == total;  // only the NOR erase came after the SRAM reset
    EXPECT_EQ(!card_done, sram_untouched());
  }
}

TEST_F(EraseTest, RefusesACardTooSmallForItsPartitions) {
  // 1964052 sectors: the card ends exactly where partition 3 does.
  constexpr std::uint32_t kEndOfPartition3 = 1308692 + 655360;
  card::bind(panel::state_dir() + "/card.img", kEndOfPartition3);  // no sector left for the header
  // A card with content: a refused one must keep all of it.
  for (std::int32_t s : ulEraseSector)
    if (s != -1) card::fill(std::int64_t{s} * kSector, 512, 0x3C);
  // Puts content in every sector the erase would write, including sector 0 and the card's last
  // sector, where the header would go.
  card::fill(0, 512, 0x3C);
  card::fill(std::int64_t{kEndOfPartition3 - 1} * kSector, 512, 0x3C);
  card::clear_requests();
  EXPECT_EQ(-1, Img_Erase_Storage());
  // Only the card information request is made, so the size check comes before any write.
  ASSERT_EQ(1u, card::requests().size());
  EXPECT_EQ('I', card::requests().front().op);
  for (std::int32_t s : ulEraseSector) {
    if (s != -1) {
      EXPECT_EQ(std::vector<std::uint8_t>(512, 0x3C), card::read(std::int64_t{s} * kSector, 512))
          << "sector " << s;
    }
  }
  EXPECT_EQ(std::vector<std::uint8_t>(512, 0x3C), card::read(0, 512));
  EXPECT_EQ(std::vector<std::uint8_t>(512, 0x3C),
            card::read(std::int64_t{kEndOfPartition3 - 1} * kSector, 512));
  EXPECT_TRUE(sram_untouched());

  // One more sector leaves room for the header, and the erase goes through with its last sector at
  // 1964052.
  card::bind(panel::state_dir() + "/card.img", kEndOfPartition3 + 1);
  EXPECT_EQ(0, Img_Erase_Storage());
  EXPECT_EQ(expected_ops(kEndOfPartition3 + 1), ops());
}

// With no card bound, every writer and seam returns -1, the SRAM stays at 0x5A and no request is
// recorded. The card information call leaves its output at 7.
TEST_F(EraseTest, UnboundCardChangesNothing) {
  card::unbind();
  EXPECT_EQ(-1, Img_Erase_Storage());
  EXPECT_TRUE(sram_untouched());
  const auto data = pattern(1024, 13);
  auto kernel = data;
  EXPECT_EQ(-1, Img_Write_SD_Sector(1024, data.data(), 0, 20));
  EXPECT_EQ(-1, Img_Write_Bootloader(1024, data.data(), 0));
  EXPECT_EQ(-1, Img_Write_BootData(1024, data.data(), 0));
  EXPECT_EQ(-1, Img_Write_RawData(1024, data.data(), 0));
  EXPECT_EQ(-1, Img_Write_RootFs(1024, data.data(), 0));
  EXPECT_EQ(-1, Img_Write_Kernel(1024, kernel.data(), 0, 1));
  std::uint32_t sectors = 7;
  std::uint8_t sector[512];
  EXPECT_EQ(-1, Img_SD_READ_SECT(0, 1, sector));
  EXPECT_EQ(-1, Img_SD_WRITE_SECT(0, 1, sector));
  EXPECT_EQ(-1, Img_SD_GET_CARD_INFORMATION(&sectors));
  EXPECT_EQ(7u, sectors);
  EXPECT_EQ(-1, Img_SNOR_ERASE_SECTOR(3));
  EXPECT_TRUE(card::requests().empty());
}

// The partition table as a disk tool reads it.
std::string run(const std::string& command) {
  // Collects the command's whole output; it is an empty string when popen fails.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) out += line;
  pclose(p);
  return out;
}

TEST_F(EraseTest, PartitionTableReadsBackWithSfdisk) {
  ASSERT_EQ(0, Img_Erase_Storage());
  const std::string path = panel::state_dir() + "/card.img";
  // stderr is folded in so a failing sfdisk's message shows in the failure output.
  const std::string dump = run("sfdisk --dump '" + path + "' 2>&1");
  EXPECT_NE(std::string::npos, dump.find("label: dos\n")) << dump;
  EXPECT_NE(std::string::npos, dump.find("label-id: 0x000675de\n")) << dump;
  std::size_t entries = 0;
  // Counts partition lines by their " : start=" marker.
  for (std::size_t at = dump.find(" : start="); at != std::string::npos;
       at = dump.find(" : start=", at + 1))
    ++entries;
  EXPECT_EQ(3u, entries) << dump;
  auto expect_partition = [&](int n, int start, int size) {
    char want[160];
    // sfdisk pads start and size to 12 columns and names each partition as the image path followed
    // by its number.
    std::snprintf(want, sizeof want, "%s%d : start=%12d, size=%12d, type=83\n", path.c_str(), n,
                  start, size);
    EXPECT_NE(std::string::npos, dump.find(want)) << "want: " << want << "dump:\n" << dump;
  };
  // Partition one starts at 63508, the same sector the root fs writer targets.
  expect_partition(1, 63508, 524288);
  expect_partition(2, 587796, 720896);
  expect_partition(3, 1308692, 655360);
}

// Checks the table's byte ranges: zeros from 75 to 439, and the label id 0x000675de little-endian
// at 440 (the one sfdisk reports), followed by two zeros. It also checks the first 16-byte entry
// at 446, an empty fourth entry at 494, and 0x55 0xAA at 510.
TEST(PartitionTable, BootCodeSignatureAndEntries) {
  const auto& t = ucSD_PatitionTable;
  EXPECT_TRUE(std::all_of(t.begin() + 75, t.begin() + 440, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ((std::vector<std::uint8_t>{0xDE, 0x75, 0x06, 0x00, 0, 0}),
            std::vector<std::uint8_t>(t.begin() + 440, t.begin() + 446));
  EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0xF3, 0x05, 0x03, 0x83, 0x96, 0x06, 0x24, 0x14, 0xF8,
                                       0x00, 0x00, 0x00, 0x00, 0x08, 0x00}),
            std::vector<std::uint8_t>(t.begin() + 446, t.begin() + 462));
  EXPECT_TRUE(std::all_of(t.begin() + 494, t.begin() + 510, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(0x55, t[510]);
  EXPECT_EQ(0xAA, t[511]);
}

}  // namespace
