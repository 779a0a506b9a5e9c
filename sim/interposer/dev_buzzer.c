/* /dev/buzzer: on (0xBD00), off (0xBD01) and one beep (0xBD02), each value
 * passed by value and logged. */
#include <errno.h>

#include "panelsim_core.h"

static int buzzer_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (req != 0xBD00 && req != 0xBD01 && req != 0xBD02) {
    panelsim_log("ioctl: buzzer 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  const int value = (int)(intptr_t)arg;
  panelsim_log("ioctl: buzzer 0x%04lx arg=%d", req, value);
  if (fault_fail(d)) return fail(EIO);
  /* a beep of no length is no beep */
  if (req == 0xBD02 && value <= 0) return fail(EINVAL);
  return 0;
}

const struct device_model buzzer_model = {"buzzer", buzzer_ioctl, 0};
