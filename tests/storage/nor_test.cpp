// The first erase block of the simulated NOR flash "/dev/mtd12", which only
// clears bits on a write: a write without its erase shows up as wrong data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Drv_NorFlash.h"
#include "panel.h"

namespace {

// One NOR erase block; every test works inside the first one.
constexpr std::size_t kBlock = 65536;

std::string mtd_path() { return panel::state_dir() + "/dev/mtd12"; }

// The first length bytes of the backing file, read without the driver.
std::vector<std::uint8_t> flash(std::size_t length = kBlock) {
  std::vector<std::uint8_t> out(length);
  std::ifstream(mtd_path(), std::ios::binary)
      .read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
  return out;
}

// Overwrites from the file's start in place. Opening with both in and out keeps the rest of the
// file instead of truncating it.
void set_flash(const std::vector<std::uint8_t>& bytes) {
  std::fstream(mtd_path(), std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed * 29);
  return v;
}

class NorTest : public ::testing::Test {
 protected:
  // Starts each test with an erased block (all 0xFF) and an empty log, so requests() shows only
  // the test's own calls.
  void SetUp() override {
    set_flash(std::vector<std::uint8_t>(kBlock, 0xFF));
    panel::log_clear();
  }
  // Returns the ioctl lines first, then the write lines, each kind in its logged order. The order
  // between the two kinds is not the order of the calls.
  static std::vector<std::string> requests() {
    auto lines = panel::log_lines("ioctl");
    for (const auto& w : panel::log_lines("write")) lines.push_back(w);
    return lines;
  }
};

TEST_F(NorTest, WriteMergesIntoTheWholeBlock) {
  auto expected = pattern(kBlock, 1);
  set_flash(expected);
  panel::log_clear();
  const auto data = pattern(100, 2);
  // A 100-byte write at 1000 becomes an erase of the whole block, then a write-back of all 65536
  // bytes with the new bytes merged in.
  ASSERT_EQ(NOR_OK, Drv_NorWrite(data.data(), 1000, 100));
  std::copy(data.begin(), data.end(), expected.begin() + 1000);
  EXPECT_EQ(expected, flash());
  // One erase of the block, then the block written back whole.
  EXPECT_EQ(
      (std::vector<std::string>{"mtd12 0x40084d02 start=0 len=65536", "mtd12 off=0 len=65536"}),
      requests());

  // An overlapping second write: new bits must be able to rise again.
  const auto more = pattern(100, 3);
  ASSERT_EQ(NOR_OK, Drv_NorWrite(more.data(), 1050, 100));
  std::copy(more.begin(), more.end(), expected.begin() + 1050);
  EXPECT_EQ(expected, flash());

  // The edges of the block.
  ASSERT_EQ(NOR_OK, Drv_NorWrite(data.data(), 0, 1));
  // One byte at 0 and 100 bytes ending at 65536 both lie inside the block.
  ASSERT_EQ(NOR_OK, Drv_NorWrite(data.data(), 65536 - 100, 100));
  expected[0] = data[0];
  std::copy(data.begin(), data.end(), expected.end() - 100);
  EXPECT_EQ(expected, flash());
}

TEST_F(NorTest, ReadReturnsTheBytesAtTheOffset) {
  const auto content = pattern(kBlock, 4);
  set_flash(content);
  std::vector<std::uint8_t> out(600, 0);
  // 64936 + 600 = 65536: a read ending exactly at the block's end is accepted, and so is a read of
  // zero bytes.
  ASSERT_EQ(NOR_OK, Drv_NorRead(out.data(), 64936, 600));
  EXPECT_EQ(std::vector<std::uint8_t>(content.end() - 600, content.end()), out);
  ASSERT_EQ(NOR_OK, Drv_NorRead(out.data(), 0, 0));
}

TEST_F(NorTest, RangeErrorsChangeNothing) {
  const auto content = pattern(kBlock, 5);
  set_flash(content);
  panel::log_clear();
  std::vector<std::uint8_t> buffer(1024, 0xEE);
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  // Each case leaves the block or runs past a 32-bit position, e.g. 65000 + 600 = 65600 > 65536.
  // All must fail before any request and leave both buffer and flash as they were.
  const Case cases[] = {
      {"write 600 at 65000", [&] { return Drv_NorWrite(buffer.data(), 65000, 600); }},
      {"write at -1", [&] { return Drv_NorWrite(buffer.data(), -1, 10); }},
      {"write of -1 bytes", [&] { return Drv_NorWrite(buffer.data(), 0, -1); }},
      {"write of nothing from null", [&] { return Drv_NorWrite(nullptr, 0, 10); }},
      {"write past 2^31", [&] { return Drv_NorWrite(buffer.data(), INT32_MAX, 1); }},
      {"read 600 at 65000", [&] { return Drv_NorRead(buffer.data(), 65000, 600); }},
      {"read at -512", [&] { return Drv_NorRead(buffer.data(), -512, 512); }},
      {"read into null", [&] { return Drv_NorRead(nullptr, 0, 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NOR_ERR_RANGE, c.call());
  }
  EXPECT_EQ(content, flash());
  EXPECT_EQ(std::vector<std::uint8_t>(1024, 0xEE), buffer);
  EXPECT_TRUE(requests().empty());
}

TEST_F(NorTest, MissingDevice) {
  // The device is put back at the end so later tests find it.
  panel::device_unplug("mtd12");
  std::uint8_t byte = 0;
  EXPECT_EQ(NOR_ERR_OPEN, Drv_NorRead(&byte, 0, 1));
  EXPECT_EQ(NOR_ERR_OPEN, Drv_NorWrite(&byte, 0, 1));
  panel::device_plug("mtd12");
}

// With the backing file cut to half a block, any read reaching past 32768 fails. A write then
// fails with the read error and no erase request is logged.
TEST_F(NorTest, ShortDeviceFailsTheReadAndIsNotErased) {
  const auto content = pattern(kBlock / 2, 6);
  ASSERT_EQ(0, truncate(mtd_path().c_str(), kBlock / 2));
  set_flash(content);
  panel::log_clear();
  std::vector<std::uint8_t> out(kBlock);
  EXPECT_EQ(NOR_ERR_READ, Drv_NorRead(out.data(), 0, kBlock));
  EXPECT_EQ(NOR_ERR_READ, Drv_NorRead(out.data(), kBlock / 2, 1));
  EXPECT_EQ(NOR_OK, Drv_NorRead(out.data(), 0, kBlock / 2));
  EXPECT_EQ(NOR_ERR_READ, Drv_NorWrite(out.data(), 0, 16));
  EXPECT_TRUE(requests().empty());  // no erase after a short read
  EXPECT_EQ(content, flash(kBlock / 2));
  // Appends 0xFF bytes so the file grows to four blocks, 262144 bytes.
  std::ofstream(mtd_path(), std::ios::binary | std::ios::app)
      .write(std::string(kBlock * 3 + kBlock / 2, '\xFF').data(), kBlock * 3 + kBlock / 2);
}

TEST_F(NorTest, FailedEraseAndFailedWrite) {
  const std::string faults = panel::state_dir() + "/faults";
  const auto content = pattern(kBlock, 7);
  const auto data = pattern(16, 8);

  set_flash(content);
  // The call runs in a child so the fault counter starts fresh. There the first request on mtd12
  // is the erase, which fails and leaves the content intact.
  std::ofstream(faults) << "fail mtd12 1\n";  // the erase
  EXPECT_EQ(NOR_ERR_ERASE, panel::in_child([&] { return Drv_NorWrite(data.data(), 0, 16); }));
  EXPECT_EQ(content, flash());

  std::ofstream(faults) << "fail mtd12 2\n";  // the write after the erase
  EXPECT_EQ(NOR_ERR_WRITE, panel::in_child([&] { return Drv_NorWrite(data.data(), 0, 16); }));
  // NOR has no way back once erased: the block is blank, not half old.
  EXPECT_EQ(std::vector<std::uint8_t>(kBlock, 0xFF), flash());
  // Empties the fault lines so later tests run without faults.
  std::ofstream(faults, std::ios::trunc);
}

}  // namespace
