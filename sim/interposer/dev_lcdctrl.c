/* /dev/lcdctrl: the LCD backlight. State as config keys (devstate.h):
 * LCD_BACKLIGHT (1 on, 0 off; default 1), LCD_LEVEL (default 15) and
 * LCD_LEVELS (number of levels, default 16). Every argument is the address
 * of one int. */
#include <errno.h>
#include <string.h>

#include "devstate.h"

/* Consecutive codes, which the range test below relies on to reject unknown requests. */
enum {
  GET_STATE = 0x6C00,
  SET_STATE = 0x6C01,
  GET_LEVEL = 0x6C02,
  SET_LEVEL = 0x6C03,
  GET_LEVELS = 0x6C04
};

static int lcdctrl_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  /* A new request outside 0x6C00 to 0x6C04 would need this range widened. */
  if (req < GET_STATE || req > GET_LEVELS) {
    panelsim_log("ioctl: lcdctrl 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  int32_t value;
  /* Read once per request and used both to validate SET_LEVEL and to answer GET_LEVELS. */
  const uint32_t levels = config_u32("LCD_LEVELS", 16);
  switch (req) {
    case SET_STATE:
    case SET_LEVEL:
      memcpy(&value, arg, sizeof value);
      panelsim_log("ioctl: lcdctrl 0x%04lx value=%d", req, value);
      if (fault_fail(d)) return fail(EIO);
      if (req == SET_STATE && value != 0 && value != 1) return fail(EINVAL);
      /* The valid levels are 0 to levels-1, so the default 16 allows 0 to 15. The negative test
         comes before the unsigned comparison. */
      if (req == SET_LEVEL && (value < 0 || (uint32_t)value >= levels)) return fail(EINVAL);
      /* Persisted as an appended config line, so the next GET_STATE or GET_LEVEL reads the new
         value back. */
      devstate_set(req == SET_STATE ? "LCD_BACKLIGHT" : "LCD_LEVEL", "%d", value);
      return 0;
    default:
      /* Defaults are 1, 15 and levels. Config values above INT32_MAX wrap when cast to int32_t. */
      value = req == GET_STATE   ? (int32_t)config_u32("LCD_BACKLIGHT", 1)
              : req == GET_LEVEL ? (int32_t)config_u32("LCD_LEVEL", 15)
                                 : (int32_t)levels;
      panelsim_log("ioctl: lcdctrl 0x%04lx value=%d", req, value);
      if (fault_fail(d)) return fail(EIO);
      memcpy(arg, &value, sizeof value);
      return 0;
  }
}

const struct device_model lcdctrl_model = {"lcdctrl", lcdctrl_ioctl, 0};
