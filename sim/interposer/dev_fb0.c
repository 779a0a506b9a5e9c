/* /dev/fb0: one fixed frame buffer mode from the config; mmap is native. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <linux/fb.h>

#include "panelsim_core.h"

/* The records come from <linux/fb.h> in the caller's ABI: fb_fix_screeninfo
 * holds unsigned longs, so it is 68 bytes on armhf and 80 on x86_64. */
_Static_assert(sizeof(struct fb_var_screeninfo) == 160, "var screen record");
#if defined(__arm__)
_Static_assert(sizeof(struct fb_fix_screeninfo) == 68, "armhf fix screen record");
#elif defined(__x86_64__)
_Static_assert(sizeof(struct fb_fix_screeninfo) == 80, "x86_64 fix screen record");
#endif

/* Parses an "offset/length" config value over the given defaults, so "FB_RED=11/5" gives offset 11
   and length 5. The trailing %c makes "11/5x" yield three conversions, which keeps the defaults,
   as does a missing key. msb_right is always 0. */
static struct fb_bitfield config_bitfield(const char* key, uint32_t offset, uint32_t length) {
  struct fb_bitfield f = {offset, length, 0};
  char v[64];
  unsigned o, l;
  char tail;
  if (panelsim_config_get(key, v, sizeof v) && sscanf(v, "%u/%u%c", &o, &l, &tail) == 2) {
    f.offset = o;
    f.length = l;
  }
  return f;
}

/* Rebuilt from the config on every request, so config edits apply at once. The virtual size equals
   the visible one. At 16 bpp the channel defaults are red 11/5, green 5/6, blue 0/5. Any other
   depth gets red 16/8, green 8/8, blue 0/8, and transp 0/0 at every depth. */
static void fb_mode(struct fb_var_screeninfo* v) {
  memset(v, 0, sizeof *v);
  v->xres = v->xres_virtual = config_u32("FB_XRES", 800);
  v->yres = v->yres_virtual = config_u32("FB_YRES", 480);
  v->bits_per_pixel = config_u32("FB_BPP", 32);
  int rgb565 = v->bits_per_pixel == 16;
  v->red = config_bitfield("FB_RED", rgb565 ? 11 : 16, rgb565 ? 5 : 8);
  v->green = config_bitfield("FB_GREEN", rgb565 ? 5 : 8, rgb565 ? 6 : 8);
  v->blue = config_bitfield("FB_BLUE", 0, rgb565 ? 5 : 8);
  v->transp = config_bitfield("FB_TRANSP", 0, 0);
}

/* Unknown requests get ENOTTY before the null check and are never counted by fault_fail.
   Recognised ones are logged first, then counted, so a request failed with EIO still shows in the
   log. d selects the fault counters. fd is only used to fstat the backing file for the fixed
   record. */
static int fb_ioctl(int d, int fd, unsigned long req, void* arg) {
  if (req != FBIOGET_VSCREENINFO && req != FBIOPUT_VSCREENINFO && req != FBIOGET_FSCREENINFO) {
    panelsim_log("ioctl: fb0 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  struct fb_var_screeninfo mode;
  fb_mode(&mode);
  if (req == FBIOPUT_VSCREENINFO) {
    struct fb_var_screeninfo want;
    /* Copied out only to log the requested geometry before the fault check. */
    memcpy(&want, arg, sizeof want);
    panelsim_log("ioctl: fb0 0x%04lx xres=%u yres=%u bpp=%u", req, want.xres, want.yres,
                 want.bits_per_pixel);
  } else {
    panelsim_log("ioctl: fb0 0x%04lx", req);
  }
  if (fault_fail(d)) return fail(EIO);
  switch (req) {
    case FBIOGET_VSCREENINFO:
      memcpy(arg, &mode, sizeof mode);
      return 0;
    case FBIOPUT_VSCREENINFO: {
      /* one fixed mode: applying it again is all a caller can do */
      const struct fb_var_screeninfo* want = arg;
      /* Only xres, yres and bits_per_pixel are compared. On a match the caller's record is
         overwritten with the full mode, so it comes back with the configured channel offsets. */
      if (want->xres != mode.xres || want->yres != mode.yres ||
          want->bits_per_pixel != mode.bits_per_pixel)
        return fail(EINVAL);
      memcpy(arg, &mode, sizeof mode);
      return 0;
    }
    default: {
      struct stat st;
      if (fstat(fd, &st)) return -1;
      struct fb_fix_screeninfo fix;
      memset(&fix, 0, sizeof fix);
      snprintf(fix.id, sizeof fix.id, "panelsim-fb");
      /* The buffer length follows the backing file's size, truncated to 32 bits, not
         xres*yres*bpp. */
      fix.smem_len = (uint32_t)st.st_size;
      fix.type = FB_TYPE_PACKED_PIXELS;
      fix.visual = FB_VISUAL_TRUECOLOR;
      /* With 800 and 32 bpp this is 800*(32/8) = 3200 bytes. Depths below 8 give 0. */
      fix.line_length = mode.xres * (mode.bits_per_pixel / 8);
      memcpy(arg, &fix, sizeof fix);
      return 0;
    }
  }
}

/* No write handler, so writes to this node go through natively. */
const struct device_model fb0_model = {"fb0", fb_ioctl, 0};
