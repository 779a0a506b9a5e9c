// The touch manager (vDrvTPMgr_*) of libhwkit.so.1 against the simulator's
// /dev/dssts, /dev/hwinfo, NOR flash and EEPROM, with TOUCH.CLB in the
// panel's /mnt/system. Runs as a whole inside panelsim; every case runs in
// a child process, so the process-wide touch state starts fresh each time.
#include <libhwkit.h>

#include "child_run.h"
#include "touch_fixture.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using hwkit_test::ChildRun;
using hwkit_test::diag_lines;
using hwkit_test::in_child;
using Lines = std::vector<std::string>;

using hwkit_test::kPlatform12;
using hwkit_test::Touch;

// One calibration content as TOUCH.CLB or the NOR copy hold it.
struct Content {
  // The field values feed straight into text(); the defaults give a 2 by 2 grid whose content
  // holds 88 characters.
  int x = 2;
  int y = 2;
  std::string setting1 = "01";
  std::string setting2 = "02";
  std::string magic = "TPCD";
  int size = -1;    // the size field; -1: what the points need
  int points = -1;  // points written; -1: X * Y
  // When set, every character except the magic is lower-cased, so hex digits and settings arrive
  // in lower case.
  bool lower = false;

  // The layout is: magic, then "0000", a four-digit size, four-digit X and Y, the two setting
  // strings, and then four four-digit hex fields for each point. With the defaults that is 4 + 4 +
  // 12 + 4 + 64 = 88 characters.
  std::string text() const {
    // points can differ from X * Y, which lets a case write a grid whose header names more or
    // fewer points than the body carries.
    const int n = points < 0 ? x * y : points;
    char field[64];
    std::string body;
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < 4; ++k) {
        // Field k of point j is 0x100*j + 0x10*k + 0xA. For example, point 1, field 2 is 0x12A,
        // written "012A". This is the pattern that expected() rebuilds.
        std::snprintf(field, sizeof field, "%04X", 0x100 * j + 0x10 * k + 0xA);
        body += field;
      }
    // The default size, 24 + 16n, equals the full length of the content including the magic. For
    // example, n = 9 gives 168. The format is %04X, so an X above 0xFFFF would take more than four
    // digits.
    std::snprintf(field, sizeof field, "%04X%04X%04X", size < 0 ? 24 + 16 * n : size, x, y);
    std::string all = "0000" + std::string(field) + setting1 + setting2 + body;
    // This lowering runs before the magic is prepended, which keeps a lower-case content's magic
    // valid.
    if (lower)
      for (char& c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return magic + all;
  }
};

// The calibration as the driver received it, decoded.
struct Calibration {
  int x;
  int y;
  int setting1;
  int setting2;
  std::vector<std::array<int, 4>> points;
  // The defaulted equality compares every point, so EXPECT_EQ on optionals fails on any differing
  // word.
  bool operator==(const Calibration&) const = default;
};

// This printer lets gtest show both Calibrations in full when an EXPECT_EQ on them fails.
std::ostream& operator<<(std::ostream& os, const Calibration& c) {
  os << "X " << c.x << " Y " << c.y << " settings " << c.setting1 << "," << c.setting2 << " points";
  for (const auto& p : c.points) os << " " << p[0] << "/" << p[1] << "/" << p[2] << "/" << p[3];
  return os;
}

// What the points of Content hold, for n points.
Calibration expected(int x, int y, int s1, int s2, int n) {
  // The returned points mirror Content::text(). Each point j holds 0x..0A, 0x..1A, 0x..2A and
  // 0x..3A, with j in the high byte.
  Calibration c{x, y, s1, s2, {}};
  for (int j = 0; j < n; ++j)
    c.points.push_back({0x100 * j + 0xA, 0x100 * j + 0x1A, 0x100 * j + 0x2A, 0x100 * j + 0x3A});
  return c;
}

// The record the driver holds, with as many points as X * Y names (at most
// nine); none when no record was handed over. Bytes the parse does not set
// must be zero.
std::optional<Calibration> driver_calibration() {
  // The record is read back as the 224-digit hex string that the simulator stores under
  // DSSTS_CALIB. Any other length, including the empty string that run_case sets first, counts as
  // no record.
  const std::string hex = panel::config_value("DSSTS_CALIB");
  if (hex.size() != 224) return std::nullopt;
  std::array<unsigned char, 112> rec{};
  for (std::size_t i = 0; i < rec.size(); ++i)
    rec[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // Bytes 0 to 3 hold X, Y and the two settings. Bytes 4 to 7 belong to no field, so they must
  // stay zero.
  Calibration c{rec[0], rec[1], rec[2], rec[3], {}};
  // The count is capped at nine because nine 12-byte slots starting at byte 8 end exactly at byte
  // 112, the size of the record.
  const int n = std::min(c.x * c.y, 9);
  std::array<bool, 112> used{};
  for (int i = 0; i < 4; ++i) used[static_cast<std::size_t>(i)] = true;
  // Each point takes a 12-byte slot, but only its first 8 bytes are decoded. The remaining 4 fall
  // under the zero check below.
  for (int j = 0; j < n; ++j) {
    std::array<int, 4> p{};
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = static_cast<std::size_t>(8 + 12 * j + 2 * k);
      // Each word is little-endian. For example, point 1, word 0 comes from rec[20] = 0x0A and
      // rec[21] = 0x01, giving 0x10A.
      p[static_cast<std::size_t>(k)] = rec[at] | rec[at + 1] << 8;
      used[at] = used[at + 1] = true;
    }
    c.points.push_back(p);
  }
  // Any nonzero byte outside X, Y, the settings and the decoded words is reported. This catches
  // parses that write past the points they should hold.
  for (std::size_t i = 0; i < rec.size(); ++i)
    if (!used[i] && rec[i] != 0) ADD_FAILURE() << "record byte " << i << " is " << int(rec[i]);
  return c;
}

constexpr const char* kCalibFile = "/mnt/system/touch/TOUCH.CLB";
constexpr std::size_t kNorCalibOffset = 0x100;

void put_file(const std::optional<std::string>& text) {
  // The old file is removed first, so a nullopt leaves no calibration file at all rather than a
  // stale one.
  std::remove(kCalibFile);
  if (!text) return;
  std::filesystem::create_directories("/mnt/system/touch");
  std::ofstream(kCalibFile, std::ios::binary) << *text;
}

// The first block of the platform-12 NOR area: erased, with text at the
// calibration's place.
void put_nor(const std::optional<std::string>& text) {
  // Bytes 0xFF stand for erased flash. With no text, the whole block reads as erased, which the
  // cases expect to produce the NOR magic error line.
  std::string block(65536, '\xFF');
  if (text) block.replace(kNorCalibOffset, text->size(), *text);
  // The stream opens in in|out mode without truncation, so only the first 64 KiB of the device
  // image is overwritten.
  std::fstream(panel::state_dir() + "/dev/mtd11", std::ios::binary | std::ios::in | std::ios::out)
      .write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The lines that the calibration sources and the manager print, plain
// lines included (those of the touch device, NOR and EEPROM layers left out).
Lines manager_lines(const std::string& out) {
  Lines kept;
  // A line is kept when it starts with the manager prefix, or when it has no "name() :" tag at
  // all, which covers the bare magic, buffer and "##" lines.
  for (const std::string& l : diag_lines(out))
    if (l.rfind("vDrvTPMgr_", 0) == 0 || l.find("() :") == std::string::npos) kept.push_back(l);
  return kept;
}

// These are the module commands expected for platform 12 before any NOR access. Cases that reach
// the NOR source add "modprobe m25p80" after them.
const Lines kAm335x{"modprobe evdev", "modprobe ti_am335x_tsc"};
const Lines kEvdev{"modprobe evdev"};
const std::string kFileName = "vDrvTPMgr_LoadTesselTPFromCalibFile() :";
const std::string kNorName = "vDrvTPMgr_LoadTesselTPFromNORFlash() :";
const std::string kWinFile =
    "vDrvTPMgr_tp_change_calib() :Success to Get Calibration from Calibration File. \n";
const std::string kWinNor =
    "vDrvTPMgr_tp_change_calib() :Success to Get Calibration from NOR Flash. \n";

// This builds the line printed for the first four bytes of a content, each shown as hex.
std::string magic_line(const std::string& magic) {
  char b[64];
  std::snprintf(b, sizeof b, "0x%x,0x%x,0x%x,0x%x \r\n", magic[0], magic[1], magic[2], magic[3]);
  return b;
}

// The lines of a NOR source that reads a good content of n points.
Lines nor_trace(const std::string& text, int size, int n) {
  // The NOR source names its size in decimal and in hex. For example, 120 gives "size 120(0x78).".
  Lines l{kNorName + "TOUCH.CLB size " + std::to_string(size) + "(0x" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%x", size);
    return std::string(b);
  }() + ")."};
  // The first 20 bytes of the content are dumped. This is the reason the hostile case "size 19" is
  // described as less than the NOR source prints.
  for (int i = 0; i < 20; ++i) {
    char b[48];
    std::snprintf(b, sizeof b, "buffer[%d] = 0x%x \r\n", i, static_cast<unsigned char>(text[i]));
    l.push_back(b);
  }
  l.push_back("## 2 ## \r\n");
  // One "## 3(j) ##" line is expected per point parsed, after the single "## 2 ##" line.
  for (int j = 0; j < n; ++j) l.push_back("## 3(" + std::to_string(j) + ") ## \r\n");
  return l;
}

// This joins the line lists in the given order into one expected sequence.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// EEPROM touch-data record around a calibration record.
std::string e2p_record(const tp_calib_data& payload, uint16_t counter) {
  // The copy is 128 bytes: a magic word at 0, a tag at 4, the payload length at 8, a CRC at 10,
  // byte 12 set to 1, the counter at 14 and the payload from 16. Byte 13 and the bytes after the
  // payload stay zero.
  std::string r(128, '\0');
  const uint32_t magic = 0x33557799;
  const uint16_t length = sizeof payload;
  // The CRC covers the payload bytes only, starting from 0. The header is not included.
  const uint16_t crc =
      crc16_ccitt(0, reinterpret_cast<const unsigned char*>(&payload), sizeof payload);
  // Fields are copied in host byte order with memcpy, just as the library reads them from the
  // simulator's EEPROM image.
  std::memcpy(&r[0], &magic, 4);
  std::memcpy(&r[4], "ZEMA", 4);
  std::memcpy(&r[8], &length, 2);
  std::memcpy(&r[10], &crc, 2);
  r[12] = 1;
  // The counter decides which copy is newer. The user copy built in Platform14Sources uses 5 and
  // the factory copy uses 1.
  std::memcpy(&r[14], &counter, 2);
  std::memcpy(&r[16], &payload, sizeof payload);
  return r;
}

tp_calib_data calibration_record(int x, int y, int s1, int s2) {
  // Zero-initialising the record leaves words 4 and 5 of each point slot, and all slots past X *
  // Y, at zero. This is what driver_calibration requires.
  tp_calib_data r{};
  r.x = static_cast<uint8_t>(x);
  r.y = static_cast<uint8_t>(y);
  r.setting[0] = static_cast<uint8_t>(s1);
  r.setting[1] = static_cast<uint8_t>(s2);
  const Calibration c = expected(x, y, s1, s2, x * y);
  for (int j = 0; j < x * y; ++j)
    for (int k = 0; k < 4; ++k)
      r.point_words[6 * j + k] =
          static_cast<uint16_t>(c.points[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)]);
  return r;
}

// Copies A (user area, newer of the two) and B (also the factory area);
// a missing copy is blank EEPROM.
void put_e2p(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // The file is opened without truncation, so only the two 128-byte copies are replaced and the
  // rest of the chip image is kept.
  std::fstream chip(panel::state_dir() + "/dev/e2p",
                    std::ios::binary | std::ios::in | std::ios::out);
  const std::string blank(128, '\xFF');
  chip.seekp(2048);
  // Copy A goes at offset 2048 and copy B at 3072, matching the "off=" values in the expected
  // EEPROM requests.
  chip.write(a ? a->data() : blank.data(), 128);
  chip.seekp(3072);
  chip.write(b ? b->data() : blank.data(), 128);
}

struct ManagerCase {
  const char* what;
  const char* machine_id;
  int argument;
  // The contents of TOUCH.CLB and the NOR block. nullopt means no file, or an erased block.
  std::optional<std::string> file;
  std::optional<std::string> nor;
  Lines commands;
  Lines lines;  // of the sources and the manager, plain lines included
  // This is what driver_calibration must return afterwards. Its presence also adds the 0x5303
  // request to the expected order.
  std::optional<Calibration> calibration;
  std::optional<std::string> e2p_a{};
  std::optional<std::string> e2p_b{};
  // The fault script handed to panel::set_faults for the duration of the run. It is reset after
  // the checks on the child.
  const char* faults = "";
  // These are the expected "e2p" ioctl log lines with their prefix removed. A non-empty list also
  // turns on the filtering of the EEPROM manager's own commands.
  Lines e2p_requests{};
};

class Manager : public Touch {
 protected:
  // Both sources are cleared before each test, so a case only sees the file and NOR content that
  // it sets itself.
  void SetUp() override {
    Touch::SetUp();
    put_file(std::nullopt);
    put_nor(std::nullopt);
  }
  void TearDown() override {
    put_file(std::nullopt);
    Touch::TearDown();
  }

  // The run starts from no stored record, scanning off and calibration mode on, so the checks
  // after the run can show that the manager changed all three.
  static void run_case(const ManagerCase& c) {
    panel::set_config("MACHINE_ID", c.machine_id);
    panel::set_config("DSSTS_CALIB", "");
    panel::set_config("DSSTS_SCANNING", "0");
    panel::set_config("DSSTS_CALIBRATING", "1");
    put_file(c.file);
    put_nor(c.nor);
    put_e2p(c.e2p_a, c.e2p_b);
    panel::set_faults(c.faults);
    panel::log_clear();
    // The entry point runs in a child process, so the process-wide touch state starts fresh for
    // every case.
    const ChildRun run =
        in_child([arg = c.argument] { return vDrvTPMgr_EnableNormalFunction(arg); });
    EXPECT_EQ(run.result, 0) << c.what;
    // The EEPROM manager runs commands of its own on first use.
    const Lines all = panel::log_lines("system");
    Lines commands;
    // Lines within the length of the expected command list are always compared. Past that, the
    // EEPROM manager's keyfile and module commands are dropped, but only when the case expects
    // EEPROM requests.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (i < c.commands.size() || c.e2p_requests.empty() ||
          (all[i] != "touch /tmp/_e2pManager_keyfile" && all[i] != "modprobe tessel_eeprom"))
        commands.push_back(all[i]);
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(manager_lines(run.out), c.lines) << c.what;
    // Comparing optionals also checks that cases expecting nullopt left DSSTS_CALIB empty.
    EXPECT_EQ(driver_calibration(), c.calibration) << c.what;
    Lines e2p;
    for (const std::string& l : panel::log_lines("ioctl"))
      if (l.rfind("e2p ", 0) == 0) e2p.push_back(l.substr(4));
    EXPECT_EQ(e2p, c.e2p_requests) << c.what;
    // Faults are cleared before the checks that read simulator state, so those reads are not
    // failed by the case's script.
    panel::set_faults("");
    // Scanning on, calibration mode off, whatever the sources did.
    EXPECT_EQ(panel::config_value("DSSTS_SCANNING"), "1") << c.what;
    EXPECT_EQ(panel::config_value("DSSTS_CALIBRATING"), "0") << c.what;
    // Only the first six characters of each request, the "0x" and four hex digits, are compared.
    // The order must be 0x5305, 0x5302, then 0x5303 when a record was loaded, then 0x5301 and
    // 0x5306.
    Lines order{"0x5305", "0x5302"};
    if (c.calibration) order.push_back("0x5303");
    order.insert(order.end(), {"0x5301", "0x5306"});
    Lines got;
    for (const std::string& r : dssts_requests()) got.push_back(r.substr(0, 6));
    EXPECT_EQ(got, order) << c.what;
  }
};

TEST_F(Manager, Platform12Sources) {
  // grid2 is 88 characters and grid3 is 168. The lower-case 2 by 3 content is 120 characters, as
  // is nor_good, which is 3 by 2 with settings 5 and 6.
  const std::string grid2 = Content{}.text();
  const std::string grid3 = Content{.x = 3, .y = 3}.text();
  const std::string lower =
      Content{.x = 2, .y = 3, .setting1 = "AB", .setting2 = "cD", .lower = true}.text();
  const std::string nor_good = Content{.x = 3, .y = 2, .setting1 = "05", .setting2 = "06"}.text();
  // When the file source fails or is absent, the expected commands gain "modprobe m25p80" after
  // the platform-12 modules.
  const Lines nor_tried = concat({kAm335x, {"modprobe m25p80"}});
  const Lines nor_erased{kNorName + "ERROR : TOUCH.CLB Magic ID Error -1. \r\n"};
  // The cases' expected lines show that a valid file is preferred to NOR, and that NOR is used
  // only when the file is missing or rejected. With argument 0, platform 13, or a platform outside
  // 12 to 14, neither source prints anything.
  const std::vector<ManagerCase> cases{
      {"argument 0 loads nothing", kPlatform12, 0, grid2, nor_good, kAm335x, {}, std::nullopt},
      {"the 88-byte 2x2 file wins",
       kPlatform12,
       1,
       grid2,
       nor_good,
       kAm335x,
       {magic_line("TPCD"), kFileName + "TOUCH.CLB size 88(0x58).", kWinFile},
       expected(2, 2, 1, 2, 4)},
      {"a 168-byte 3x3 file",
       kPlatform12,
       1,
       grid3,
       std::nullopt,
       kAm335x,
       {magic_line("TPCD"), kFileName + "TOUCH.CLB size 168(0xa8).", kWinFile},
       expected(3, 3, 1, 2, 9)},
      {"lower- and upper-case digits",
       kPlatform12,
       1,
       lower,
       std::nullopt,
       kAm335x,
       {magic_line("TPCD"), kFileName + "TOUCH.CLB size 120(0x78).", kWinFile},
       expected(2, 3, 0xAB, 0xCD, 6)},
      {"no file: NOR tried without a file line", kPlatform12, 1, std::nullopt, nor_good, nor_tried,
       concat({nor_trace(nor_good, 120, 6), {kWinNor}}), expected(3, 2, 5, 6, 6)},
      {"bad magic falls back to NOR", kPlatform12, 1, Content{.magic = "TPCX"}.text(), nor_good,
       nor_tried,
       concat(
           {{magic_line("TPCX"), kFileName + "ERROR : TOUCH.CLB MagicID Error (0x58435054). \r\n"},
            nor_trace(nor_good, 120, 6),
            {kWinNor}}),
       expected(3, 2, 5, 6, 6)},
      {"size 0 falls back to NOR", kPlatform12, 1, Content{.size = 0}.text(), std::nullopt,
       nor_tried,
       concat(
           {{magic_line("TPCD"), kFileName + "ERROR : TOUCH.CLB size 0(0x0). \r\n"}, nor_erased}),
       std::nullopt},
      {"size 512 falls back to NOR", kPlatform12, 1, Content{.size = 512}.text(), std::nullopt,
       nor_tried,
       concat({{magic_line("TPCD"), kFileName + "ERROR : TOUCH.CLB size 512(0x200). \r\n"},
               nor_erased}),
       std::nullopt},
      {"X 4 and Y 5 fall back to NOR", kPlatform12, 1, Content{.x = 4, .y = 5, .points = 0}.text(),
       nor_good, nor_tried,
       concat({{magic_line("TPCD"), kFileName + "TOUCH.CLB size 24(0x18).",
                kFileName + "X(4),Y(5) is mismatch.\r\n"},
               nor_trace(nor_good, 120, 6),
               {kWinNor}}),
       expected(3, 2, 5, 6, 6)},
      {"a bad NOR copy leaves the driver without calibration",
       kPlatform12,
       1,
       std::nullopt,
       Content{.magic = "XPCD"}.text(),
       nor_tried,
       {kNorName + "ERROR : TOUCH.CLB Magic ID Error 1145262168. \r\n"},
       std::nullopt},
      {"platform 13 has no stored calibration",
       "0x00000D00",
       1,
       grid2,
       nor_good,
       kAm335x,
       {},
       std::nullopt},
      {"a platform below 12 loads evdev only",
       "0x00000B00",
       1,
       grid2,
       nor_good,
       kEvdev,
       {},
       std::nullopt},
      {"a platform above 14 loads evdev only",
       "0x00000F00",
       1,
       grid2,
       nor_good,
       kEvdev,
       {},
       std::nullopt},
  };
  // Every case runs in turn inside one test, each in its own child process, and the sources are
  // rewritten per case.
  for (const ManagerCase& c : cases) run_case(c);
}

TEST_F(Manager, Platform14Sources) {
  constexpr const char* kPlatform14 = "0x0C510E04";
  const Lines modules{"modprobe tessel_eeprom", "modprobe evdev", "modprobe exflash_touch"};
  // The user copy is a 3 by 3 grid with counter 5, and the factory copy is a 2 by 3 grid with
  // counter 1. Either one decodes to a distinct expected Calibration.
  const std::string user = e2p_record(calibration_record(3, 3, 7, 8), 5);
  const std::string factory = e2p_record(calibration_record(2, 3, 9, 10), 1);
  // The two reads at offsets 2048 and 3072 are what a good user area costs. The cases with faults,
  // and the case with blank copies, expect a third read of offset 3072.
  const Lines both_copies{"0x5701 off=2048 len=128", "0x5701 off=3072 len=128"};
  const Lines then_factory = concat({both_copies, {"0x5701 off=3072 len=128"}});
  const std::string win_user =
      "vDrvTPMgr_tp_change_calib() :Success to Get Calibration from EEPROM User Area. \n";
  const std::string win_factory =
      "vDrvTPMgr_tp_change_calib() :Success to Get Calibration from EEPROM Factory Area. \n";
  // The file contents here are never expected to load. The record always comes from one of the
  // EEPROM areas, or from neither.
  const std::vector<ManagerCase> cases{
      {"argument 0 reads no EEPROM",
       kPlatform14,
       0,
       Content{}.text(),
       std::nullopt,
       modules,
       {},
       std::nullopt,
       user,
       factory},
      {"a good user area wins, the factory area is not read",
       kPlatform14,
       1,
       Content{}.text(),
       std::nullopt,
       modules,
       {win_user},
       expected(3, 3, 7, 8, 9),
       user,
       factory,
       "",
       both_copies},
      {"only the factory area is readable",
       kPlatform14,
       1,
       std::nullopt,
       std::nullopt,
       modules,
       {win_factory},
       expected(2, 3, 9, 10, 6),
       user,
       factory,
       "fail e2p 1\nfail e2p 2\n",
       then_factory},
      {"neither area: scanning without calibration",
       kPlatform14,
       1,
       std::nullopt,
       std::nullopt,
       modules,
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "",
       then_factory},
  };
  // Each case also checks the module commands. Here those start with tessel_eeprom, so the filter
  // in run_case keeps the module list while dropping the later repeats.
  for (const ManagerCase& c : cases) run_case(c);
}

TEST_F(Manager, WithoutHardwareIdentity) {
  // A valid file is present, so the failure below cannot come from a missing calibration.
  put_file(Content{}.text());
  // Both entry points are expected to fail in the same way: return -2100, print three diagnostic
  // lines, and run no system command.
  for (auto op : {+[] { return vDrvTPMgr_EnableNormalFunction(1); },
                  +[] { return vDrvTPMgr_EnableCalibrationFunction(); }}) {
    panel::log_clear();
    const ChildRun run = in_child(op, true);
    EXPECT_EQ(run.result, -2100);
    const Lines lines = diag_lines(run.out);
    // The first of the three lines is not checked. The second must come from the hardware-info
    // layer and the third from the entry point itself.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "vDrvHWINFO_GetPlatformID() :Failed to Get Machine ID. \n");
    EXPECT_TRUE(lines[2].ends_with("() :Failed to Get Machine ID. \n")) << lines[2];
    EXPECT_TRUE(lines[2].rfind("vDrvTPMgr_Enable", 0) == 0) << lines[2];
    EXPECT_TRUE(panel::log_lines("system").empty());
  }
}

TEST_F(Manager, CalibrationMode) {
  panel::set_config("DSSTS_CALIBRATING", "0");
  // Calibration mode is expected to issue the single 0x5304 request and load no module.
  const ChildRun run = in_child(vDrvTPMgr_EnableCalibrationFunction);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(panel::log_lines("system").empty()) << "no module is loaded here";
  EXPECT_EQ(dssts_requests(), Lines{"0x5304"});
  EXPECT_EQ(panel::config_value("DSSTS_CALIBRATING"), "1");
  // A normal start afterwards leaves calibration mode again.
  run_case({"normal start after calibration",
            kPlatform12,
            0,
            std::nullopt,
            std::nullopt,
            kAm335x,
            {},
            std::nullopt});
}

// Untrusted contents: each fails its source with one line, or loads a
// record that fits both the record and the content.
struct HostileCase {
  const char* what;
  std::string text;
  // The text is compared after the "name() :" prefix of the source has been removed.
  std::string file_line;  // the file source's last line; "" when it loads
  std::string nor_line;   // the NOR source's last line; "" when it loads
  std::optional<Calibration> loaded;
};

TEST_F(Manager, HostileContents) {
  // This overwrites the characters at a given offset in the content. The offsets used are 8
  // (size), 12 (X), 16 (Y), 20 (settings), 24 (the first point field) and 84 (the last field of
  // point 3).
  auto replaced = [](std::string text, std::size_t at, const std::string& with) {
    return text.replace(at, with.size(), with);
  };
  const std::string grid2 = Content{}.text();
  // Expected lines and loaded records are listed separately for the file and for NOR, because some
  // contents, such as a size beyond the file or a header alone, behave differently in the two
  // sources.
  const std::vector<HostileCase> cases{
      {"X 2, Y 5: ten points", Content{.x = 2, .y = 5}.text(),
       "X(2),Y(5) is more than 9 points.\r\n", "X(2),Y(5) is more than 9 points.\r\n",
       std::nullopt},
      {"X 3, Y 255", Content{.x = 3, .y = 255, .points = 2}.text(),
       "X(3),Y(255) is more than 9 points.\r\n", "X(3),Y(255) is more than 9 points.\r\n",
       std::nullopt},
      {"X 255, Y 255: 65025 points", Content{.x = 255, .y = 255, .points = 1}.text(),
       "X(255),Y(255) is mismatch.\r\n", "X(255),Y(255) is mismatch.\r\n", std::nullopt},
      {"X 0x0102 keeps its low byte", Content{.x = 0x0102, .y = 0x0203, .points = 6}.text(), "", "",
       expected(2, 3, 1, 2, 6)},
      {"size shorter than the points", Content{.size = 0x30}.text(),
       "X(2),Y(2) needs 88 bytes, size is 48.\r\n", "X(2),Y(2) needs 88 bytes, size is 48.\r\n",
       std::nullopt},
      {"size 19, less than the NOR source prints", Content{.size = 19}.text(),
       "ERROR : TOUCH.CLB size 19(0x13) too short. \r\n",
       "ERROR : TOUCH.CLB size 19(0x13) too short. \r\n", std::nullopt},
      {"size 23, no room for the setting bytes", Content{.size = 23}.text(),
       "ERROR : TOUCH.CLB size 23(0x17) too short. \r\n",
       "ERROR : TOUCH.CLB size 23(0x17) too short. \r\n", std::nullopt},
      {"size beyond the file", Content{.size = 200}.text(), "len not match \r\n", "",
       expected(2, 2, 1, 2, 4)},
      {"non-hex size", replaced(grid2, 8, "00Z8"), "ERROR : TOUCH.CLB size 0(0x0). \r\n",
       "ERROR : TOUCH.CLB size 0(0x0). \r\n", std::nullopt},
      {"non-hex X", replaced(grid2, 12, "00G2"), "Failed to Convert X.\r\n",
       "Failed to Convert X.\r\n", std::nullopt},
      {"non-hex Y leaves Y 0: no points", replaced(grid2, 16, "-002"), "", "",
       Calibration{2, 0, 1, 2, {}}},
      {"non-hex setting bytes stay 0", replaced(grid2, 20, "x1 y"), "", "",
       [] {
         Calibration c = expected(2, 2, 0, 0, 4);
         return c;
       }()},
      {"non-hex point values stay 0", replaced(replaced(grid2, 24, "zzzz"), 84, "0x12"), "", "",
       [] {
         Calibration c = expected(2, 2, 1, 2, 4);
         c.points[0][0] = 0;
         c.points[3][3] = 0;
         return c;
       }()},
      {"a header only", "TPCD0000", "len not match \r\n", "ERROR : TOUCH.CLB size 0(0x0). \r\n",
       std::nullopt},
  };
  for (const HostileCase& c : cases) {
    // Each content is placed in exactly one source per run. The other source is left absent, or
    // erased in the case of NOR.
    for (const bool from_file : {true, false}) {
      const std::string what = std::string(c.what) + (from_file ? " (file)" : " (NOR)");
      const std::string& want_line = from_file ? c.file_line : c.nor_line;
      const std::string& source = from_file ? kFileName : kNorName;
      // DSSTS_CALIB is emptied so that a record left by the previous run cannot pass as this
      // run's.
      panel::set_config("DSSTS_CALIB", "");
      put_file(from_file ? std::optional<std::string>(c.text) : std::nullopt);
      put_nor(from_file ? std::nullopt : std::optional<std::string>(c.text));
      const ChildRun run = in_child([] { return vDrvTPMgr_EnableNormalFunction(1); });
      EXPECT_EQ(run.result, 0) << what;
      const Lines lines = manager_lines(run.out);
      std::string last;
      // Only the last line carrying the source's prefix is kept. It is the one compared when the
      // case expects that source to fail.
      for (const std::string& l : lines)
        if (l.rfind(source, 0) == 0) last = l.substr(source.size());
      const std::optional<Calibration> held = driver_calibration();
      // A rejected content must leave the driver without any record, whatever the other source
      // held.
      if (!want_line.empty()) {
        EXPECT_EQ(last, want_line) << what;
        EXPECT_FALSE(held.has_value()) << what;
        continue;
      }
      EXPECT_EQ(held, c.loaded) << what;
      ASSERT_TRUE(held.has_value()) << what;
      // Whatever loaded must stay within nine points, so that it fits the 112-byte record.
      EXPECT_LE(held->x * held->y, 9) << what;
    }
  }
}

}  // namespace
