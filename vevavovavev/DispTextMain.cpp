/*
 * Draws text into the Linux frame buffer with a bitmap font that is packed at compile time from
 * pixel-art rows. Each public entry point builds a Display guard. The guard opens the device,
 * reads and re-applies its current mode, maps it, and unmaps and closes it when the call returns.
 * DispText_Open and DispText_Close keep the descriptor, mapping and mode in file-scope globals,
 * which draw_text and draw_cell read. Text runs left to right from a pen position, one cell per
 * printable byte, with each font pixel enlarged to a scale x scale square and clipped to the
 * screen.
 */
#include "DispTextMain.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

static_assert(FBIOGET_VSCREENINFO == 0x4600 && FBIOPUT_VSCREENINFO == 0x4601 &&
              FBIOGET_FSCREENINFO == 0x4602);

// ---- font ----

namespace {

// The font is kept as pixel art, one string per row, top to bottom, '#' lit.
constexpr const char* kFontArt[FONT_GLYPHS * FONT_HEIGHT] = {
#include "DispTextMain_font.inc"
};

// Runs at compile time, so a malformed row in the included art fails the build instead of packing
// wrong bits.
constexpr bool font_art_valid() {
  for (const char* row : kFontArt) {
    const std::string_view art = row;
    if (art.size() != FONT_WIDTH || art.find_first_not_of(".#") != std::string_view::npos)
      return false;
  }
  return true;
}
static_assert(font_art_valid(), "every font row is 8 pixels of '.' or '#'");

// Packs each art row into one byte, with character position n becoming bit n, so a '#' at the left
// edge sets bit 0.
constexpr std::array<std::uint8_t, FONT_GLYPHS * FONT_HEIGHT> pack_font() {
  std::array<std::uint8_t, FONT_GLYPHS * FONT_HEIGHT> bytes{};
  for (std::size_t row = 0; row < bytes.size(); ++row)
    for (std::size_t bit = 0; bit < FONT_WIDTH; ++bit)
      if (kFontArt[row][bit] == '#') bytes[row] |= static_cast<std::uint8_t>(1u << bit);
  return bytes;
}

constexpr auto kFont = pack_font();

constexpr std::array<std::uint8_t, 16> glyph_of(int code) {
  std::array<std::uint8_t, 16> g{};
  for (int k = 0; k < 16; ++k) g[k] = kFont[(code - FONT_FIRST_CODE) * FONT_HEIGHT + k];
  return g;
}
static_assert(glyph_of('A') == std::array<std::uint8_t, 16>{0x00, 0x10, 0x28, 0x28, 0x44, 0x44,
                                                            0x82, 0x82, 0xFE, 0x82, 0x82, 0x82,
                                                            0x82, 0x82, 0x00, 0x00});
static_assert(glyph_of(' ') == std::array<std::uint8_t, 16>{});
static_assert(glyph_of(127) == std::array<std::uint8_t, 16>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF});

}  // namespace

const std::array<std::uint8_t, FONT_GLYPHS* FONT_HEIGHT> GaucFont8x16 = kFont;

// ---- display state ----

namespace {

// -1 and nullptr mean nothing is open; DispText_Open treats an existing descriptor as success
// without remapping.
int Gfd_framebuffer = -1;
std::uint8_t* Gfbptr = nullptr;
std::size_t Gscreensize = 0;
fb_var_screeninfo Gvinfo{};
fb_fix_screeninfo Gfinfo{};

// Opens and maps the frame buffer for the length of one public operation.
class Display {
 public:
  // Opening may fail, so ok() must be checked before Gfbptr or Gvinfo are used; the destructor
  // closes only when the open succeeded.
  Display() : open_(DispText_Open() == 1) {}
  ~Display() {
    if (open_) DispText_Close();
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  bool ok() const { return open_; }

 private:
  bool open_;
};

// White in the current mode's channel layout, so it depends on Gvinfo having been filled by a
// successful open.
std::uint32_t white() { return color32(255, 255, 255, Gvinfo.red, Gvinfo.green, Gvinfo.blue); }

}  // namespace

int DispText_Open(void) {
  if (Gfd_framebuffer != -1) return 1;
  const int fd = open(FRAMEBUFFER_DEVICE, O_RDWR);
  if (fd < 0) return 0;
  // Committed only on success, so the last good mode stays on record.
  fb_fix_screeninfo finfo{};
  fb_var_screeninfo vinfo{};
  bool ok =
      ioctl(fd, FBIOGET_FSCREENINFO, &finfo) == 0 && ioctl(fd, FBIOGET_VSCREENINFO, &vinfo) == 0 &&
      ioctl(fd, FBIOPUT_VSCREENINFO, &vinfo) == 0;  // the current mode, applied again unchanged
  // Bytes the mapping covers: 800 x 480 at 32 bits gives 800 * 480 * 4 = 1,536,000. A depth below
  // 8 bits yields 0, and the open then fails. The 64-bit product cannot overflow, and the SIZE_MAX
  // check rejects sizes that a 32-bit size_t cannot hold.
  const std::uint64_t size = std::uint64_t{vinfo.xres} * vinfo.yres * (vinfo.bits_per_pixel / 8);
  void* map = MAP_FAILED;
  if (ok && size > 0 && size <= SIZE_MAX)
    map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    Gfbptr = nullptr;
    Gfd_framebuffer = -1;
    return 0;
  }
  Gfd_framebuffer = fd;
  Gfbptr = static_cast<std::uint8_t*>(map);
  Gscreensize = static_cast<std::size_t>(size);
  Gfinfo = finfo;
  Gvinfo = vinfo;
  return 1;
}

void DispText_Close(void) {
  if (Gfbptr) munmap(Gfbptr, Gscreensize);
  if (Gfd_framebuffer != -1) close(Gfd_framebuffer);
  Gfd_framebuffer = -1;
  Gfbptr = nullptr;
}

std::uint32_t color32(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                      const fb_bitfield& red_field, const fb_bitfield& green_field,
                      const fb_bitfield& blue_field) {
  auto channel = [](std::uint8_t value, const fb_bitfield& field) -> std::uint32_t {
    // A channel the mode lacks, or one wider than the 8-bit input, contributes nothing.
    if (field.length == 0 || field.length > 8 || field.offset >= 32) return 0;
    const std::uint32_t mask = (1u << field.length) - 1;
    // Keeps the top length bits of the 8-bit value: for a 5-bit field at offset 11, 255 >> 3 = 31,
    // which shifts to 0xF800.
    return ((std::uint32_t{value} >> (8 - field.length)) & mask) << field.offset;
  };
  return channel(red, red_field) | channel(green, green_field) | channel(blue, blue_field);
}

// ---- drawing ----

namespace {

// Screen positions are 64-bit so that no pen position or cell edge can wrap;
// everything left of column 0, above row 0 or beyond the screen is skipped.
struct Span {
  std::int64_t first, last;  // inclusive
};

Span clip(Span s, std::int64_t size) {
  return {std::max<std::int64_t>(s.first, 0), std::min(s.last, size - 1)};
}

// One opaque character cell: set glyph bits in the pixel word, clear ones 0.
void draw_cell(std::int64_t x, std::int64_t y, int code, std::int64_t scale, std::uint32_t pixel) {
  const std::uint8_t* glyph =
      &kFont[static_cast<std::size_t>(code - FONT_FIRST_CODE) * FONT_HEIGHT];
  const std::size_t stride = std::size_t{Gvinfo.xres} * 4;
  // Glyph row k fills scale screen rows ending (15 - k) * scale rows above y, so y is the bottom
  // edge: at scale 2 and y = 100, row 15 covers 99..100 and row 0 covers 69..70.
  for (int k = FONT_HEIGHT - 1; k >= 0; --k) {
    const Span rows =
        clip({y - (FONT_HEIGHT - k) * scale + 1, y - (FONT_HEIGHT - 1 - k) * scale}, Gvinfo.yres);
    for (std::int64_t r = rows.first; r <= rows.last; ++r) {
      auto* line = reinterpret_cast<std::uint32_t*>(Gfbptr + static_cast<std::size_t>(r) * stride);
      for (int b = 0; b < FONT_WIDTH; ++b) {
        const std::uint32_t value = (glyph[k] >> b) & 1 ? pixel : 0;
        const Span cols = clip({x + b * scale, x + b * scale + scale - 1}, Gvinfo.xres);
        for (std::int64_t c = cols.first; c <= cols.last; ++c) line[c] = value;
      }
    }
  }
}

std::size_t draw_text(std::int64_t x, std::int64_t y, const char* text, std::int64_t scale,
                      std::uint32_t pixel) {
  const std::size_t length = std::strlen(text);
  // The full byte count is returned even when nothing is drawn, so the result does not depend on
  // scale or pixel depth.
  if (scale < 0) return length;
  if (scale == 0) scale = 1;
  // Only 32-bit pixels are drawn; at other depths the walk draws nothing.
  const bool drawable = Gfbptr && Gvinfo.bits_per_pixel == 32;
  for (std::size_t i = 0; i < length; ++i) {
    const auto code = static_cast<unsigned char>(text[i]);
    if (code < FONT_FIRST_CODE || code >= FONT_FIRST_CODE + FONT_GLYPHS)
      continue;  // no cell, pen stays
    if (drawable) draw_cell(x, y, code, scale, pixel);
    x += FONT_WIDTH * scale;
  }
  return length;
}

}  // namespace

int DispText_DrawText(std::int32_t x, std::int32_t y, const char* text, std::int32_t scale,
                      std::uint32_t pixel) {
  // Draws into whatever DispText_Open left mapped; with no device open nothing is drawn, but the
  // length is still returned.
  if (!text) return 0;
  return static_cast<int>(draw_text(x, y, text, scale, pixel));
}

extern "C" void Img_Disp_Text(std::int32_t x, std::int32_t y, std::int32_t scale,
                              const char* text) {
  Display display;
  if (!display.ok() || !text) return;
  DispText_DrawText(x, y, text, scale, white());
}

extern "C" void Img_Disp_CenterText(std::int32_t scale, const char* text) {
  Display display;
  if (!display.ok() || !text) return;
  // Unsigned like the screen size: a text wider than the screen starts far
  // beyond its right edge and shows nothing.
  const auto width = static_cast<std::uint32_t>(std::strlen(text)) * FONT_WIDTH *
                     static_cast<std::uint32_t>(scale);
  // With xres 800 and 10 bytes at scale 2, the width is 160 and the column is (800 - 160) / 2 =
  // 320; every byte counts toward the width, including those draw_text skips.
  const std::uint32_t column = (Gvinfo.xres - width) / 2;
  const std::uint32_t row = Gvinfo.yres / 2;
  draw_text(column, row, text, scale, white());
}

extern "C" void Img_Disp_GetResolution(std::uint32_t* width, std::uint32_t* height) {
  Display display;
  if (!display.ok()) return;
  // Each output is optional; a null pointer is simply not written.
  if (width) *width = Gvinfo.xres;
  if (height) *height = Gvinfo.yres;
}

extern "C" void Img_Disp_ClearScreen(void) {
  Display display;
  if (display.ok()) std::memset(Gfbptr, 0, Gscreensize);
}
