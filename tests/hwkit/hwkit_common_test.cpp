// Common helpers, CRC-16 and the diagnostic line convention.
#include "Common.h"
#include "crc16.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>

namespace {

// Diagnostic line "xl.N FUNC() :TEXT" where line N of FILE is the printf
// that prints TEXT: the number is the printing statement's own line.
void expect_diag_line(const std::string& out, const char* file, const char* func,
                      const std::string& text) {
  // The pattern is anchored at the start of the captured output, so anything printed before the
  // diagnostic fails the search; func goes into the regex unescaped, which works only because it
  // is a plain identifier.
  std::string pattern = "^xl\\.([0-9]+) ";
  pattern.append(func).append("\\(\\) :");
  const std::regex re(pattern);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, re)) << "output: " << out;
  // The match starts at position 0, so m.length(0) is the length of the prefix; the rest of the
  // output must equal text exactly, and a second line or a missing line ending fails here.
  EXPECT_EQ(out.substr(static_cast<std::size_t>(m.length(0))), text);
  const int line = std::stoi(m[1]);
  std::ifstream src(std::string(HWKIT_SOURCE_DIR) + "/" + file);
  std::string l;
  for (int i = 0; i < line && std::getline(src, l); ++i) {
  }
  EXPECT_NE(l.find("printf(\"xl.%d %s() :"), std::string::npos)
      << file << ":" << line << " is: " << l;
  // The first words of the text appear on that very line.
  EXPECT_NE(l.find(text.substr(0, 12)), std::string::npos) << file << ":" << line << " is: " << l;
}

// --- CRC-16 ---------------------------------------------------------------

uint16_t crc_bitwise(uint16_t crc, const std::string& data) {
  // A reference that works bit by bit, most significant bit first, with polynomial 0x1021, no
  // reflection and no final xor. For byte 0x01 from 0: crc becomes 0x0100, seven shifts give
  // 0x8000, and the eighth shifts the top bit out, giving 0x1021, which is crc16_tab[1].
  for (unsigned char b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The library takes an int length, so the string's size is narrowed here.
uint16_t crc_of(uint16_t init, const std::string& s) {
  return crc16_ccitt(init, reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<int>(s.size()));
}

TEST(Crc16, TableFollowsTheShiftRule) {
  EXPECT_EQ(hwkit::crc16_tab[0], 0x0000);
  EXPECT_EQ(hwkit::crc16_tab[1], 0x1021);
  EXPECT_EQ(hwkit::crc16_tab[2], 0x2042);
  EXPECT_EQ(hwkit::crc16_tab[128], 0x9188);
  EXPECT_EQ(hwkit::crc16_tab[255], 0x1EF0);
  // Each table entry i must equal the bitwise CRC of the single byte i, starting from 0.
  for (unsigned i = 0; i < 256; ++i)
    EXPECT_EQ(hwkit::crc16_tab[i], crc_bitwise(0, std::string(1, static_cast<char>(i)))) << i;
}

struct CrcCase {
  uint16_t init;
  const char* data;
  uint16_t expected;
};

TEST(Crc16, PublishedCheckValues) {
  const std::array<CrcCase, 5> cases{{
      {0x0000, "123456789", 0x31C3},  // CRC-16/XMODEM
      {0x0000, "abc", 0x9DD6},
      {0xFFFF, "123456789", 0x29B1},  // CRC-16/CCITT-FALSE
      {0x0000, "", 0x0000},
      {0x1D0F, "123456789", 0xE5CC},  // CRC-16/AUG-CCITT
  }};
  // The empty string leaves the initial value, so 0x0000 stays 0x0000.
  for (const CrcCase& c : cases) EXPECT_EQ(crc_of(c.init, c.data), c.expected) << c.data;
}

// A zero or negative length makes no pass over data and returns the initial value.
TEST(Crc16, NonPositiveLengthReturnsValueUnchanged) {
  const unsigned char data[] = "xyz";
  EXPECT_EQ(crc16_ccitt(0x1234, data, -5), 0x1234);
  EXPECT_EQ(crc16_ccitt(0x1234, data, 0), 0x1234);
}

TEST(Crc16, ContinuesOverConcatenatedData) {
  // Passing the CRC of the first part as the initial value for the rest must give the CRC of the
  // whole, 0x31C3 for "123456789".
  EXPECT_EQ(crc_of(crc_of(0, "1234"), "56789"), 0x31C3);
  // 1000 bytes check the table path against the bitwise reference over a long run.
  const std::string long_text(1000, 'q');
  EXPECT_EQ(crc_of(0, long_text), crc_bitwise(0, long_text));
}

// --- COM_AsciiToHex -------------------------------------------------------

struct HexCase {
  const char* text;
  int length;
  int result;
  // out holds the expected first three output bytes; -1 means the 0x5A fill must still be there.
  std::array<int, 3> out;  // -1: byte untouched
};

// Pairs before a bad one are already written: "12x4" stores 0x12, then fails on "x4", and "ab cd"
// stores 0xAB, then fails on " c". A bad character prints nothing, unlike the odd-length case.
TEST(AsciiToHex, Conversions) {
  const std::array<HexCase, 8> cases{{
      {"0aF9", 4, 0, {0x0A, 0xF9, -1}},
      {"0G", 2, -1005, {-1, -1, -1}},
      {"12x4", 4, -1005, {0x12, -1, -1}},
      {"G1", 2, -1005, {-1, -1, -1}},
      {"ab cd", 4, -1005, {0xAB, -1, -1}},
      {"FFffAA", 6, 0, {0xFF, 0xFF, 0xAA}},
      {"12", 0, 0, {-1, -1, -1}},
      {"12", -2, 0, {-1, -1, -1}},
  }};
  for (const HexCase& c : cases) {
    std::array<unsigned char, 3> out{0x5A, 0x5A, 0x5A};
    testing::internal::CaptureStdout();
    EXPECT_EQ(COM_AsciiToHex(c.text, out.data(), c.length), c.result) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], c.out[i] < 0 ? 0x5A : c.out[i]) << c.text << " byte " << i;
  }
}

TEST(AsciiToHex, OddLengthIsRejectedWithItsLine) {
  unsigned char out[2] = {0x5A, 0x5A};
  testing::internal::CaptureStdout();
  // An odd length returns -1002 before any byte is written.
  EXPECT_EQ(COM_AsciiToHex("123", out, 3), -1002);
  expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_AsciiToHex",
                   "ERROR : Parameter Error for length mismatch. \r\n");
  EXPECT_EQ(out[0], 0x5A);
}

// --- COM_AsciiToWord ------------------------------------------------------

TEST(AsciiToWord, ReadsFourDigitsMostSignificantFirst) {
  // Only four characters are read: the fifth character of "ffff9" is ignored.
  const std::array<std::pair<const char*, uint16_t>, 3> cases{
      {{"01FF", 0x01FF}, {"1A2B", 0x1A2B}, {"ffff9", 0xFFFF}}};
  for (const auto& [text, value] : cases) {
    uint16_t word = 0;
    EXPECT_EQ(COM_AsciiToWord(&word, text), 0) << text;
    EXPECT_EQ(word, value) << text;
  }
  // A null word pointer still returns 0.
  EXPECT_EQ(COM_AsciiToWord(nullptr, "01FF"), 0);
}

TEST(AsciiToWord, InvalidTextLeavesWordAndPrints) {
  uint16_t word = 0x7777;
  testing::internal::CaptureStdout();
  // A bad digit returns -1005 and leaves the word's old value in place.
  EXPECT_EQ(COM_AsciiToWord(&word, "01FZ"), -1005);
  expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_AsciiToWord",
                   "Failed to Convert Word. \r\n");
  EXPECT_EQ(word, 0x7777);
}

// --- COM_FileToMem --------------------------------------------------------

class FileToMem : public testing::Test {
 protected:
  void SetUp() override {
    // The mkdir result is ignored, so a scratch directory that already exists is fine; the file
    // gets exactly ten bytes and no terminator.
    mkdir(HWKIT_SCRATCH_DIR, 0755);
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    std::fclose(f);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  const std::string path_ = std::string(HWKIT_SCRATCH_DIR) + "/ten-bytes";
};

TEST_F(FileToMem, CopiesTheFirstBytes) {
  // The buffers are zeroed, so the copied bytes end up terminated for EXPECT_STREQ; four bytes go
  // into a five-byte buffer.
  char buf[16] = {};
  EXPECT_EQ(COM_FileToMem(path_.c_str(), buf, 10), 0);
  EXPECT_STREQ(buf, "0123456789");
  char four[5] = {};
  EXPECT_EQ(COM_FileToMem(path_.c_str(), four, 4), 0);
  EXPECT_STREQ(four, "0123");
}

TEST_F(FileToMem, ShortFileOrZeroLengthIsReadLengthError) {
  // Eleven bytes from a ten-byte file, and a length of zero, both give -2101 with the same line.
  for (int length : {11, 0}) {
    char buf[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(COM_FileToMem(path_.c_str(), buf, length), -2101) << length;
    expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_FileToMem",
                     "ERROR : read length error. \r\n");
  }
}

TEST_F(FileToMem, MissingFileIsOpenError) {
  char buf[4];
  testing::internal::CaptureStdout();
  // A missing file returns -1000, the same code as a null argument; only the printed text tells
  // the two apart.
  EXPECT_EQ(COM_FileToMem((path_ + ".missing").c_str(), buf, 4), -1000);
  expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_FileToMem",
                   "ERROR : File open error. \r\n");
}

TEST_F(FileToMem, NullArgumentsAreRejected) {
  char buf[4];
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM_FileToMem(nullptr, buf, 4), -1000);
  expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_FileToMem",
                   "ERROR : Parameter Error. \r\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM_FileToMem(path_.c_str(), nullptr, 4), -1000);
  expect_diag_line(testing::internal::GetCapturedStdout(), "Common.cpp", "COM_FileToMem",
                   "ERROR : Parameter Error. \r\n");
}

}  // namespace
