// Text on the simulated frame buffer: the frame is read back from the file
// behind /dev/fb0 and compared pixel by pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DispTextMain.h"
#include "Img_SwitchStart.h"
#include "panel.h"

namespace {

// White in the default 8-8-8 layout, with the top byte zero.
constexpr std::uint32_t kWhite = 0x00FFFFFF;
// Any pixel not equal to this value was written by the library.
constexpr std::uint32_t kMark = 0x11223344;  // what the screen held before

// Capital A as the font must draw it: one byte per row, bit 0 leftmost.
constexpr std::array<std::uint8_t, 16> kGlyphA = {0x00, 0x10, 0x28, 0x28, 0x44, 0x44, 0x82, 0x82,
                                                  0xFE, 0x82, 0x82, 0x82, 0x82, 0x82, 0x00, 0x00};

// The simulator keeps the device's pixels in a plain file under its state directory.
std::string fb_path() { return panel::state_dir() + "/dev/fb0"; }

// Row-major 32-bit pixels; at() indexes r * xres + c with no bounds check, so callers keep c and r
// on the screen.
struct Screen {
  std::uint32_t xres = 800, yres = 480;
  std::vector<std::uint32_t> px;
  std::uint32_t at(std::int64_t c, std::int64_t r) const {
    return px[static_cast<std::size_t>(r * xres + c)];
  }
};

// Reads xres * yres 32-bit words from the start of the file; on a 16-bit screen each word holds
// two pixels.
Screen grab(std::uint32_t xres = 800, std::uint32_t yres = 480) {
  Screen s{xres, yres, std::vector<std::uint32_t>(std::size_t{xres} * yres)};
  std::ifstream in(fb_path(), std::ios::binary);
  in.read(reinterpret_cast<char*>(s.px.data()), static_cast<std::streamsize>(s.px.size() * 4));
  return s;
}

// Opening for input as well as output overwrites the first pixels words in place instead of
// truncating the device file.
void paint(std::uint32_t value, std::size_t pixels = 800 * 480) {
  const std::vector<std::uint32_t> v(pixels, value);
  std::fstream out(fb_path(), std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// Inclusive box of the pixels that no longer hold the mark; all of them must
// lie in it and, with opaque cells, every pixel in it must have changed.
struct Box {
  std::int64_t left, top, right, bottom;
  bool operator==(const Box&) const = default;
};
void PrintTo(const Box& b, std::ostream* os) {
  *os << "cols " << b.left << ".." << b.right << " rows " << b.top << ".." << b.bottom;
}

// The box starts empty (left above right); if no pixel changed it stays equal to kNothing, which
// the tests use to assert that nothing was drawn.
Box changed_box(const Screen& s) {
  Box b{INT64_MAX, INT64_MAX, -1, -1};
  for (std::int64_t r = 0; r < s.yres; ++r)
    for (std::int64_t c = 0; c < s.xres; ++c)
      if (s.at(c, r) != kMark)
        b = {std::min(b.left, c), std::min(b.top, r), std::max(b.right, c), std::max(b.bottom, r)};
  return b;
}

bool box_fully_changed(const Screen& s, const Box& b) {
  for (std::int64_t r = b.top; r <= b.bottom; ++r)
    for (std::int64_t c = b.left; c <= b.right; ++c)
      if (s.at(c, r) == kMark) return false;
  return true;
}

// True if any pixel in the box is white in the default layout.
bool any_lit(const Screen& s, const Box& b) {
  for (std::int64_t r = b.top; r <= b.bottom; ++r)
    for (std::int64_t c = b.left; c <= b.right; ++c)
      if (s.at(c, r) == kWhite) return true;
  return false;
}

// The box changed_box returns when every pixel still holds the mark.
constexpr Box kNothing{INT64_MAX, INT64_MAX, -1, -1};

// A glyph at scale s with its cell's top-left corner at (x, top); rows and
// columns outside the screen are left out.
void expect_glyph(const Screen& s, const std::array<std::uint8_t, 16>& glyph, std::int64_t x,
                  std::int64_t top, int scale, std::uint32_t lit = kWhite) {
  // Bit b of row k covers columns x + b*scale to x + b*scale + scale - 1; for A at scale 2, row 1
  // is 0x10, bit 4, so columns x+8 and x+9 are lit.
  for (int k = 0; k < 16; ++k)
    for (int b = 0; b < 8; ++b)
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          const std::int64_t c = x + b * scale + dx, r = top + k * scale + dy;
          if (c < 0 || r < 0 || c >= s.xres || r >= s.yres) continue;
          // Unlit dots must be black, not the mark: cells are drawn opaque.
          const std::uint32_t want = (glyph[k] >> b) & 1 ? lit : 0;
          ASSERT_EQ(want, s.at(c, r))
              << "glyph row " << k << " bit " << b << " at " << c << "," << r;
        }
}

std::array<std::uint8_t, 16> glyph(char c) {
  std::array<std::uint8_t, 16> g{};
  // The font table starts at the space character, 16 bytes per glyph, so c must be printable (32
  // or above).
  std::memcpy(g.data(), &GaucFont8x16[static_cast<std::size_t>(c - 32) * 16], 16);
  return g;
}

// The display never stays open: no descriptor and no mapping of the device.
bool device_held() {
  // A mapping of the device shows as a line naming /dev/fb0 in the process's maps.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/dev/fb0") != std::string::npos) return true;
  // Any of the first 1024 descriptors whose link target names fb0 also counts as holding the
  // device.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[256] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (readlink(link, target, sizeof target - 1) > 0 && std::strstr(target, "fb0")) return true;
  }
  return false;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the geometry and colour keys gives the 800 x 480, 32-bit screen that
    // ResolutionAndClear reads back.
    for (const char* key : {"FB_XRES", "FB_YRES", "FB_BPP", "FB_RED", "FB_GREEN", "FB_BLUE"})
      panel::set_config(key, "");
    paint(kMark);
  }
};

TEST_F(DisplayTest, TwoCharactersAtScaleTwo) {
  Img_Disp_Text(10, 100, 2, "AB");
  const Screen s = grab();
  const Box box = changed_box(s);
  // y is the text's bottom row: cells are 16 * 2 = 32 rows tall, so rows 69 to 100, and two
  // 16-column cells span columns 10 to 41.
  EXPECT_EQ((Box{10, 69, 41, 100}), box);
  EXPECT_TRUE(box_fully_changed(s, box));  // opaque cells
  expect_glyph(s, kGlyphA, 10, 69, 2);     // the first character takes columns 10 to 25
  expect_glyph(s, glyph('B'), 26, 69, 2);
  EXPECT_FALSE(device_held());
}

TEST_F(DisplayTest, BytesOutsideTheFontAreSkippedWithoutMovingThePen) {
  Img_Disp_Text(100, 200, 1, "ABC");
  const Screen plain = grab();
  paint(kMark);
  // Tab, newline, 0x1f, 0x80, 0xff and carriage return draw nothing and do not advance, so the
  // frame must equal the plain "ABC" one.
  Img_Disp_Text(100, 200, 1,
                "\tA\nB\x1f\x80\xff"
                "C\r");
  EXPECT_EQ(plain.px, grab().px);
}

TEST_F(DisplayTest, CellsAreClippedAtEveryEdge) {
  struct Case {
    const char* what;
    std::int32_t x, y, scale;
    Box box;
    std::int64_t glyph_left, glyph_top;
  };
  // Each box is worked out from y as bottom row; e.g. x = -4 puts A on columns -4 to 3 and B on 4
  // to 11, so 0 to 11 show, and at scale 3 the top is 20 - 48 + 1 = -27 and the right edge -10 +
  // 48 - 1 = 37.
  const Case cases[] = {
      {"4 columns before the right edge", 796, 100, 1, {796, 85, 799, 100}, 796, 85},
      {"bottom edge on row 10", 300, 10, 1, {300, 0, 315, 10}, 300, -5},
      {"4 columns left of column 0", -4, 100, 1, {0, 85, 11, 100}, -4, 85},
      {"bottom edge below the screen", 300, 485, 1, {300, 470, 315, 479}, 300, 470},
      {"top-left corner, scale 3", -10, 20, 3, {0, 0, 37, 20}, -10, -27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    paint(kMark);
    Img_Disp_Text(c.x, c.y, c.scale, "AB");
    const Screen s = grab();
    EXPECT_EQ(c.box, changed_box(s));
    // Clipped cells are still opaque: every visible pixel of the box changed.
    EXPECT_TRUE(box_fully_changed(s, changed_box(s)));
    expect_glyph(s, kGlyphA, c.glyph_left, c.glyph_top, c.scale);
  }
}

TEST_F(DisplayTest, TextsThatDrawNothing) {
  const std::string too_wide(101, 'W');  // 808 columns on an 800-column screen
  // Cases: wider than the screen when centred, negative scale, null text, x at or past the right
  // edge, bottom row above the screen, a pen position near INT32_MAX, and only bytes outside the
  // font.
  const std::function<void()> cases[] = {
      [&] { Img_Disp_CenterText(1, too_wide.c_str()); },
      [&] { Img_Disp_CenterText(2, "a text of 51 characters is 816 columns at scale 2.."); },
      [] { Img_Disp_Text(10, 100, -1, "AB"); },
      [] { Img_Disp_Text(10, 100, 1, nullptr); },
      [] { Img_Disp_Text(800, 100, 1, "AB"); },
      [] { Img_Disp_Text(10, -1, 1, "AB"); },
      [] { Img_Disp_Text(INT32_MAX - 4, 100, 1, "AB"); },  // the pen must not wrap round
      [] { Img_Disp_Text(10, 100, 1, "\n\x80"); },
  };
  for (const auto& draw : cases) {
    paint(kMark);
    draw();
    EXPECT_EQ(kNothing, changed_box(grab()));
  }
  EXPECT_FALSE(device_held());
}

TEST_F(DisplayTest, CentredText) {
  Img_Disp_CenterText(2, "Updating... |");
  Screen s = grab();
  // 13 characters at scale 2 take 208 columns, and (800 - 208) / 2 = 296; the bottom row is yres /
  // 2 = 240, so the 32 rows are 209 to 240.
  EXPECT_EQ((Box{296, 209, 503, 240}), changed_box(s));
  EXPECT_TRUE(box_fully_changed(s, changed_box(s)));

  // Scale 0 draws like 1 but centres with 0: the text starts at the middle column.
  paint(kMark);
  Img_Disp_CenterText(0, "AB");
  s = grab();
  // With width 0 the start is 800 / 2 = 400; the bottom row is still 240, so rows 225 to 240.
  EXPECT_EQ((Box{400, 225, 415, 240}), changed_box(s));
  expect_glyph(s, kGlyphA, 400, 225, 1);
}

TEST_F(DisplayTest, ResolutionAndClear) {
  std::uint32_t w = 0, h = 0;
  Img_Disp_GetResolution(&w, &h);
  EXPECT_EQ(800u, w);
  EXPECT_EQ(480u, h);
  Img_Disp_ClearScreen();
  // Clearing writes zero to every pixel, not the background of any text.
  EXPECT_EQ(std::vector<std::uint32_t>(800 * 480, 0), grab().px);
  EXPECT_EQ(0, Img_Clear_Screen());
  EXPECT_FALSE(device_held());
}

TEST_F(DisplayTest, OtherScreenSizes) {
  panel::set_config("FB_XRES", "64");
  panel::set_config("FB_YRES", "32");
  std::uint32_t w = 0, h = 0;
  Img_Disp_GetResolution(&w, &h);
  EXPECT_EQ(64u, w);
  EXPECT_EQ(32u, h);
  Img_Disp_CenterText(1, "AB");  // columns 24 to 39, rows 1 to 16
  const Screen s = grab(64, 32);
  // (64 - 16) / 2 = 24 and the bottom row is 32 / 2 = 16, so the text sits on columns 24 to 39 and
  // rows 1 to 16.
  EXPECT_EQ((Box{24, 1, 39, 16}), changed_box(s));
  expect_glyph(s, kGlyphA, 24, 1, 1);
}

TEST_F(DisplayTest, SixteenBitScreenIsClearedButShowsNoText) {
  panel::set_config("FB_BPP", "16");
  panel::set_config("FB_RED", "11/5");
  panel::set_config("FB_GREEN", "5/6");
  panel::set_config("FB_BLUE", "0/5");
  Img_Disp_ClearScreen();
  Img_Disp_Text(10, 100, 2, "AB");
  Img_Disp_CenterText(1, "Preparing... |");
  const Screen s = grab();
  // 800 x 480 x 2 bytes are black; the rest of the file was never mapped.
  for (std::size_t i = 0; i < s.px.size(); ++i)
    ASSERT_EQ(i < 800 * 480 / 2 ? 0u : kMark, s.px[i]) << "word " << i;
}

TEST_F(DisplayTest, WhiteFollowsTheScreensBitFields) {
  panel::set_config("FB_RED", "11/5");
  panel::set_config("FB_GREEN", "5/6");
  panel::set_config("FB_BLUE", "0/5");
  Img_Disp_Text(10, 100, 1, "A");
  // FB_BPP stays at 32, so the 5-6-5 white is 0xF800 | 0x07E0 | 0x001F = 0xFFFF in a 32-bit pixel.
  expect_glyph(grab(), kGlyphA, 10, 85, 1, 0x0000FFFF);
}

TEST(Color32, PacksByTheBitFields) {
  auto f = [](std::uint32_t offset, std::uint32_t length) {
    return fb_bitfield{offset, length, 0};
  };
  struct Case {
    std::uint8_t r, g, b;
    fb_bitfield red, green, blue;
    std::uint32_t want;
  };
  // Each component keeps its top length bits, shifted to its offset: 0x80 >> 3 = 0x10 at bit 11 is
  // 0x8000, 0x40 >> 2 = 0x10 at bit 5 is 0x200, and 0x20 >> 3 = 4, together 0x8204; a length of 0
  // contributes nothing.
  const Case cases[] = {
      {255, 255, 255, f(16, 8), f(8, 8), f(0, 8), 0x00FFFFFF},
      {0x12, 0x34, 0x56, f(16, 8), f(8, 8), f(0, 8), 0x00123456},
      {0x12, 0x34, 0x56, f(0, 8), f(8, 8), f(16, 8), 0x00563412},  // blue first
      {0x80, 0x40, 0x20, f(11, 5), f(5, 6), f(0, 5), 0x8204},      // 5-6-5
      {255, 255, 255, f(10, 5), f(5, 5), f(0, 5), 0x7FFF},         // 5-5-5
      {0xFF, 0xFF, 0xFF, f(24, 8), f(0, 0), f(8, 8), 0xFF00FF00},  // green missing
      {0x9C, 0x00, 0x00, f(0, 1), f(1, 1), f(2, 1), 0x1},          // one bit: the top bit
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, color32(c.r, c.g, c.b, c.red, c.green, c.blue)) << std::hex << c.want;
}

// ---- failures ----

TEST_F(DisplayTest, WithoutAFrameBufferNothingHappens) {
  panel::device_unplug("fb0");
  std::uint32_t w = 7, h = 9;
  // With no device the outputs stay at their previous values 7 and 9.
  Img_Disp_GetResolution(&w, &h);
  Img_Disp_Text(10, 100, 1, "AB");
  Img_Disp_CenterText(1, "AB");
  Img_Disp_ClearScreen();
  EXPECT_EQ(0, Img_Clear_Screen());
  panel::device_plug("fb0");
  EXPECT_EQ(7u, w);
  EXPECT_EQ(9u, h);
  // Nothing was written while the device was gone.
  EXPECT_EQ(kNothing, changed_box(grab()));
}

TEST_F(DisplayTest, AFailingScreenRequestLeavesEverythingAsItWas) {
  const std::string faults = panel::state_dir() + "/faults";
  for (int n = 1; n <= 3; ++n) {  // get fixed, get variable, put variable
    SCOPED_TRACE(testing::Message() << "request " << n << " fails");
    // The fault line makes the n-th screen request on the device fail.
    std::ofstream(faults) << "fail fb0 " << n << "\n";
    // The lambda runs in a child process, so its result arrives as 1 for true.
    EXPECT_EQ(1, panel::in_child([] {
                std::uint32_t w = 7, h = 9;
                Img_Disp_GetResolution(&w, &h);
                Img_Disp_ClearScreen();  // the next open works again
                return w == 7 && h == 9 && !device_held();
              }));
    EXPECT_EQ(std::vector<std::uint32_t>(800 * 480, 0),
              grab().px);  // the clear after the failure went through
    paint(kMark);
  }
  // Emptying the fault file keeps it from affecting later tests.
  std::ofstream(faults, std::ios::trunc);
}

// ---- progress screens ----

struct Progress {
  // The thread body that draws the screen; box is the text's expected cells at the given scale;
  // the last character of text is where the spinner turns.
  void (*body)();
  Box box;
  int scale;
  const char* text;
};

// Watches a progress screen that runs on a thread of a child process.
void watch(const Progress& p) {
  paint(kMark);
  const pid_t pid = fork();
  if (pid == 0) {
    // The screen's thread is detached and the main thread only pauses, so the child lives until
    // the parent kills it.
    std::thread(p.body).detach();
    for (;;) pause();
  }
  using namespace std::chrono;
  // Polls every 5 ms for up to 20 seconds.
  auto wait_for = [](const std::function<bool()>& ok) {
    for (auto until = steady_clock::now() + seconds(20); steady_clock::now() < until;) {
      if (ok()) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  };
  // The first frame follows one clear of the whole screen.
  ASSERT_TRUE(wait_for([&] {
    const Screen s = grab();
    // Pixel 0 lies outside the text box, so 0 there shows the full clear has happened.
    return s.px[0] == 0 && any_lit(s, p.box);
  }));

  // Mark the screen again: the next frames rewrite exactly the text's cells.
  paint(kMark);
  // Passes once the box has been redrawn, whatever is drawn outside it.
  ASSERT_TRUE(wait_for([&] { return box_fully_changed(grab(), p.box); }));
  EXPECT_EQ(p.box, changed_box(grab()));

  // The spinner turns through | / - \ in the last cell; the rest stays.
  const std::int64_t cell = 8 * p.scale;
  // For Updating at scale 2, cell is 16 and the spinner cell starts at 503 - 16 + 1 = 488.
  const std::int64_t spinner = p.box.right - cell + 1;
  std::vector<char> seen;
  const char turns[] = {'|', '/', '-', '\\'};
  while (seen.size() < 6) {
    const Screen s = grab();
    for (char c : turns) {
      bool match = true;
      // Only the top-left pixel of each scaled dot is compared.
      for (int k = 0; k < 16 && match; ++k)
        for (int b = 0; b < 8 && match; ++b)
          match = s.at(spinner + b * p.scale, p.box.top + k * p.scale) ==
                  ((glyph(c)[k] >> b) & 1 ? kWhite : 0);
      // A glyph is recorded only when it differs from the last one, so a frame seen twice counts
      // once.
      if (match && (seen.empty() || seen.back() != c)) seen.push_back(c);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  const std::string order = "|/-\\|/-\\";
  const std::string got(seen.begin(), seen.end());
  // The first four glyphs must be four consecutive steps of the turn, starting anywhere in it.
  EXPECT_NE(std::string::npos, order.find(got.substr(0, 4))) << got;
  // Glyphs five and six repeat one and two, so the spinner went all the way round.
  EXPECT_EQ(got.substr(0, 2), got.substr(4, 2)) << got;

  const Screen s = grab();
  // Every character but the last, the spinner, must stay as the font draws it.
  for (std::size_t i = 0; i + 1 < std::strlen(p.text); ++i)
    expect_glyph(s, glyph(p.text[i]), p.box.left + i * cell, p.box.top, p.scale);
}

TEST_F(DisplayTest, UpdatingScreen) {
  // 13 characters at scale 2 centre to columns 296 to 503, as in CentredText.
  watch({Img_Thread_DispUpdating, {296, 209, 503, 240}, 2, "Updating... |"});
}

TEST_F(DisplayTest, PreparingScreen) {
  // 14 characters at scale 1 take 112 columns: (800 - 112) / 2 = 344 to 455, rows 225 to 240.
  watch({Img_Thread_DispPreparing, {344, 225, 455, 240}, 1, "Preparing... |"});
}

}  // namespace
