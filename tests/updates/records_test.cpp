// Update header, start information and network configuration block in SRAM.
// Runs inside the panel simulator (needs /dev/sram and /dev/hwinfo).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Img_CommFunction.h"
#include "panel.h"
#include "record_bytes.h"

namespace {

using recordbytes::Bytes;

// Each test starts from an all-zero SRAM, so any byte a call leaves non-zero is one that call
// wrote.
class UpdateRecords : public ::testing::Test {
 protected:
  void SetUp() override { panel::sram_zero(); }
};

// The reference header is built from raw bytes alone: 32 bytes, the text "Update Program" with its
// 0 byte at offset 16, and the checksum of bytes 4 to 31 in bytes 0 and 1.
Bytes expected_header() {
  Bytes header(32, 0);
  recordbytes::put(header, 16, std::string("Update Program") + '\0');
  recordbytes::seal(header);
  return header;
}

TEST_F(UpdateRecords, HeaderIsWrittenByteExact) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  // The header lives at SRAM offset 992 and is 32 bytes long, ending at 1024.
  const Bytes header = panel::sram_read(992, 32);
  EXPECT_EQ(expected_header(), header);
  // The checksum worked out: the letters and the space of "Update Program" sum to 1371, which is
  // 0x055B, so byte 0 holds 0x5B and byte 1 holds 0x05; the 0 byte adds nothing.
  EXPECT_EQ(0x5B, header[0]);
  EXPECT_EQ(0x05, header[1]);
  // Nothing else of the update area is touched.
  EXPECT_EQ(Bytes(992, 0), panel::sram_read(0, 992));
  // From 1024 up to 3072 stays zero, which covers the start information at 1248 and the network
  // block at 2016.
  EXPECT_EQ(Bytes(2048, 0), panel::sram_read(1024, 2048));
}

TEST_F(UpdateRecords, StartInfoIsWrittenByteExact) {
  // Start information is a 768-byte record at 1248: the mode as one byte at offset 16, the path
  // from offset 32, and the rest zero.
  ASSERT_EQ(0, Img_SaveStartInfo(2, "/pkg/update"));
  Bytes want(768, 0);
  want[16] = 2;
  recordbytes::put(want, 32, "/pkg/update");
  recordbytes::seal(want);
  EXPECT_EQ(want, panel::sram_read(1248, 768));
  // Saving neither checks nor writes the header.
  EXPECT_EQ(Bytes(32, 0), panel::sram_read(992, 32));
}

TEST_F(UpdateRecords, NetworkConfigIsWrittenByteExact) {
  // The text is copied from offset 16 of the 1024-byte block at 2016 with no length field; the
  // zero fill after it ends the text.
  const std::string text = "IPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\n";
  ASSERT_EQ(0, Img_SaveNetworkConfig(text.c_str()));
  Bytes want(1024, 0);
  recordbytes::put(want, 16, text);
  recordbytes::seal(want);
  EXPECT_EQ(want, panel::sram_read(2016, 1024));
}

TEST_F(UpdateRecords, RoundTrip) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  ASSERT_EQ(0, Img_SaveStartInfo(1, "/images/v2"));
  ASSERT_EQ(0, Img_SaveNetworkConfig("DHCPClient=1\r\n"));
  EXPECT_EQ(0, Img_SRAM_InitCheck());

  // Sentinel values show that the loader wrote both outputs: -7 is no stored mode, and after the
  // 'x' fill the 0 byte ending the path can only come from the loader.
  std::int32_t mode = -7;
  char path[256];
  std::memset(path, 'x', sizeof path);
  ASSERT_EQ(0, Img_LoadStartInfo(&mode, path));
  EXPECT_EQ(1, mode);
  EXPECT_STREQ("/images/v2", path);

  // 1008 bytes is the text field size, offsets 16 to 1023 of the block.
  char text[1008];
  ASSERT_EQ(0, Img_LoadNetworkConfig(text));
  EXPECT_STREQ("DHCPClient=1\r\n", text);
}

TEST_F(UpdateRecords, StartModeKeepsItsLow8Bits) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  const struct {
    std::int32_t stored, loaded;
  } cases[] = {{0, 0}, {2, 2}, {255, 255}, {256, 0}, {300, 44}, {-1, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(0, Img_SaveStartInfo(c.stored, "p"));
    std::int32_t mode = -7;
    char path[256];
    ASSERT_EQ(0, Img_LoadStartInfo(&mode, path));
    EXPECT_EQ(c.loaded, mode);
    // Checks the raw mode byte at offset 16 of the record, apart from what the loader reports.
    EXPECT_EQ(c.stored & 0xFF, panel::sram_read(1248 + 16, 1)[0]);
  }
}

TEST_F(UpdateRecords, SizeLimits) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  const struct {
    const char* what;
    std::function<int(const std::string&)> save;
    std::function<std::string()> load;
    // longest is the field size minus its 0 byte: 255 for the 256-byte path field, 1007 for the
    // 1008-byte text field.
    std::size_t longest;
    std::uint32_t offset, size;
  } cases[] = {
      {"start info", [](const std::string& s) { return Img_SaveStartInfo(0, s.c_str()); },
       [] {
         std::int32_t mode;
         char path[256];
         return Img_LoadStartInfo(&mode, path) == 0 ? std::string(path) : std::string("<failed>");
       },
       255, 1248, 768},
      {"network text", [](const std::string& s) { return Img_SaveNetworkConfig(s.c_str()); },
       [] {
         char text[1008];
         return Img_LoadNetworkConfig(text) == 0 ? std::string(text) : std::string("<failed>");
       },
       1007, 2016, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string longest(c.longest, 'a');
    ASSERT_EQ(0, c.save(longest));
    EXPECT_EQ(longest, c.load());
    const Bytes stored = panel::sram_read(c.offset, c.size);
    // One more is refused, and the stored block stays as it was.
    EXPECT_EQ(-1, c.save(longest + 'b'));
    EXPECT_EQ(stored, panel::sram_read(c.offset, c.size));
    // A far too long value is refused as well and leaves the last stored value readable.
    EXPECT_EQ(-1, c.save(std::string(5000, 'c')));
    EXPECT_EQ(longest, c.load());
  }
  // A null text is refused rather than stored as empty.
  EXPECT_EQ(-1, Img_SaveStartInfo(0, nullptr));
  EXPECT_EQ(-1, Img_SaveNetworkConfig(nullptr));
}

TEST_F(UpdateRecords, LoadsNeedTheHeader) {
  ASSERT_EQ(0, Img_SaveStartInfo(2, "/pkg"));
  ASSERT_EQ(0, Img_SaveNetworkConfig("IPAddress=1.2.3.4\r\n"));
  // The records are refused without the header: the zeroed header fails the check even though its
  // checksum of 0 matches the sum of its zero bytes.
  EXPECT_EQ(-1, Img_SRAM_InitCheck());

  std::int32_t mode = -7;
  char path[256] = "untouched";
  char text[1008] = "untouched";
  EXPECT_EQ(-1, Img_LoadStartInfo(&mode, path));
  EXPECT_EQ(-1, Img_LoadNetworkConfig(text));
  // On refusal the outputs keep their earlier values.
  EXPECT_EQ(-7, mode);
  EXPECT_STREQ("untouched", path);
  EXPECT_STREQ("untouched", text);

  // Writing the header afterwards is enough: the records stored before it become readable without
  // being saved again.
  ASSERT_EQ(0, Img_SRAM_InitData());
  EXPECT_EQ(0, Img_LoadStartInfo(&mode, path));
  EXPECT_EQ(0, Img_LoadNetworkConfig(text));
  // Null outputs are refused even with a valid header.
  EXPECT_EQ(-1, Img_LoadStartInfo(nullptr, path));
  EXPECT_EQ(-1, Img_LoadStartInfo(&mode, nullptr));
  EXPECT_EQ(-1, Img_LoadNetworkConfig(nullptr));
}

TEST_F(UpdateRecords, ClearingRemovesThem) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  ASSERT_EQ(0, Img_SaveStartInfo(2, "/pkg"));
  ASSERT_EQ(0, Img_SaveNetworkConfig("x"));
  ASSERT_EQ(0, Img_Clear_UpdateInfo());
  EXPECT_EQ(-1, Img_SRAM_InitCheck());
  std::int32_t mode;
  char path[256];
  EXPECT_EQ(-1, Img_LoadStartInfo(&mode, path));
  // Clearing zeroes the whole area, from the header at 992 to the end of the network block at
  // 3040.
  EXPECT_EQ(Bytes(3040 - 992, 0), panel::sram_read(992, 3040 - 992));
}

// Any changed byte from offset 4 on (and the checksum itself) makes the load
// fail; bytes 2 and 3 are outside the sum.
TEST_F(UpdateRecords, CorruptionOfAnyCheckedByteIsDetected) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  ASSERT_EQ(0, Img_SaveStartInfo(2, "/pkg/a"));
  ASSERT_EQ(0, Img_SaveNetworkConfig("IPAddress=10.0.0.1\r\n"));
  const struct {
    const char* what;
    std::uint32_t offset, size;
    std::function<int()> load;
  } records[] = {
      {"header", 992, 32, [] { return Img_SRAM_InitCheck(); }},
      {"start info", 1248, 768,
       [] {
         std::int32_t mode;
         char path[256];
         return Img_LoadStartInfo(&mode, path);
       }},
      {"network text", 2016, 1024,
       [] {
         char text[1008];
         return Img_LoadNetworkConfig(text);
       }},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.what);
    const Bytes intact = panel::sram_read(r.offset, r.size);
    ASSERT_EQ(0, r.load());
    int undetected = 0;
    // Each byte of the record is flipped in turn with 0x5A, which always changes it; then the load
    // is tried and the byte is restored before the next one.
    for (std::uint32_t i = 0; i < r.size; ++i) {
      std::uint8_t changed = static_cast<std::uint8_t>(intact[i] ^ 0x5A);
      panel::sram_write(r.offset + i, &changed, 1);
      const int rc = r.load();
      panel::sram_write(r.offset + i, &intact[i], 1);
      // Bytes 0 and 1 hold the checksum, and bytes 4 onward are summed; one changed byte moves the
      // sum by 1 to 255, never by a multiple of 65536, so each such change must be caught.
      const bool summed = i < 2 || i >= 4;
      if (summed && rc != -1) ++undetected;
      // Bytes 2 and 3 are outside the sum, so changing them must leave the load working.
      if (!summed) {
        EXPECT_EQ(0, rc) << "byte " << i;
      }
    }
    EXPECT_EQ(0, undetected);
    // Restoring each byte must bring the record back exactly, so the next record's run starts from
    // an intact SRAM.
    EXPECT_EQ(intact, panel::sram_read(r.offset, r.size));
  }
}

// A text stored without its 0 byte by another writer is cut at its field's
// end; the reader gets at most the field size including the 0 byte.
TEST_F(UpdateRecords, UnterminatedStoredTextsAreCut) {
  ASSERT_EQ(0, Img_SRAM_InitData());
  // The record is written straight into SRAM and sealed with the test's own checksum, so the
  // loader sees a valid record whose 256-byte path field at offset 32 has no 0 byte.
  Bytes start(768, 'b');  // the bytes behind the path field are not 0 either
  std::fill(start.begin(), start.end(), 'b');
  std::fill(start.begin() + 32, start.begin() + 288, 'a');
  start[2] = start[3] = 0;
  start[16] = 1;
  recordbytes::seal(start);
  panel::sram_write(1248, start.data(), 768);

  Bytes net(1024, 0);
  // All 1008 text bytes are 'n', so the text runs to the very end of the block.
  std::fill(net.begin() + 16, net.end(), 'n');
  recordbytes::seal(net);
  panel::sram_write(2016, net.data(), 1024);

  char path[300];
  std::memset(path, 'z', sizeof path);
  std::int32_t mode = -1;
  ASSERT_EQ(0, Img_LoadStartInfo(&mode, path));
  EXPECT_EQ(1, mode);
  // The loader writes 255 'a' and its own 0 byte at path[255]; path[256] still holding 'z' shows
  // it writes no more than 256 bytes, and the 'b' bytes behind the field do not leak in.
  EXPECT_EQ(std::string(255, 'a'), std::string(path));
  EXPECT_EQ('z', path[256]);

  char text[1100];
  std::memset(text, 'z', sizeof text);
  ASSERT_EQ(0, Img_LoadNetworkConfig(text));
  // Likewise 1007 'n' plus the 0 byte, with text[1008] untouched.
  EXPECT_EQ(std::string(1007, 'n'), std::string(text));
  EXPECT_EQ('z', text[1008]);
}

}  // namespace
