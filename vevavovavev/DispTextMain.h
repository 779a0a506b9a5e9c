// Text on the frame buffer "/dev/fb0" in an 8 x 16 bitmap font enlarged by
// an integer scale. Every operation opens and maps the device, draws and
// unmaps and closes it again; nothing stays open between operations. The
// state is one set per process without a lock: one thread at a time.
#pragma once
#include <linux/fb.h>

#include <array>
#include <cstdint>

inline constexpr char FRAMEBUFFER_DEVICE[] = "/dev/fb0";
inline constexpr int FONT_FIRST_CODE = 32;
inline constexpr int FONT_GLYPHS = 96;  // codes 32 to 127
inline constexpr int FONT_WIDTH = 8;
inline constexpr int FONT_HEIGHT = 16;

// Glyph of code c at (c - 32) * 16: one byte per row from the top, bit 0 the
// leftmost column.
extern const std::array<std::uint8_t, FONT_GLYPHS * FONT_HEIGHT> GaucFont8x16;

extern "C" {
// Draws white text with its left edge at column x and its bottom edge at row
// y. Bytes outside 32 to 127 are skipped without moving the pen; scale 0 is
// 1 and a negative scale draws nothing. A null text draws nothing.
void Img_Disp_Text(std::int32_t x, std::int32_t y, std::int32_t scale, const char* text);
// Centres the text horizontally with its bottom edge on the middle row.
void Img_Disp_CenterText(std::int32_t scale, const char* text);
// Outputs stay as they are when the frame buffer cannot be opened.
void Img_Disp_GetResolution(std::uint32_t* width, std::uint32_t* height);
void Img_Disp_ClearScreen(void);
}

// Module-internal, open to tests.
int DispText_Open(void);
void DispText_Close(void);
int DispText_DrawText(std::int32_t x, std::int32_t y, const char* text, std::int32_t scale,
                      std::uint32_t pixel);
std::uint32_t color32(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                      const fb_bitfield& red_field, const fb_bitfield& green_field,
                      const fb_bitfield& blue_field);
