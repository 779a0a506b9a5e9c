/* /dev/led: off (0x4C01), on (0x4C02) and one-shot (0x4C03), each with the
 * address of the 12-byte command record {colour, period, pattern}, which
 * the log line decodes. */
#include <errno.h>
#include <string.h>

#include "panelsim_core.h"

struct led_command {
  int32_t colour;
  int32_t period;
  uint16_t pattern;
  uint8_t unused[2];
};
_Static_assert(sizeof(struct led_command) == 12, "LED command record");

static int led_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (req != 0x4C01 && req != 0x4C02 && req != 0x4C03) {
    panelsim_log("ioctl: led 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  struct led_command c;
  memcpy(&c, arg, sizeof c);
  panelsim_log("ioctl: led 0x%04lx colour=%d period=%d pattern=%u", req, c.colour, c.period,
               c.pattern);
  if (fault_fail(d)) return fail(EIO);
  if (c.colour < 0 || c.colour > 2 || c.period < 0 || c.period > 3) return fail(EINVAL);
  return 0;
}

const struct device_model led_model = {"led", led_ioctl, 0};
