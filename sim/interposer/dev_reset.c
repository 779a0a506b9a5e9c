/* /dev/reset: warm (0x5201) and cold (0x5202) reset take the board down. */
#include <errno.h>
#include <unistd.h>

#include "panelsim_core.h"

static int reset_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (req != 0x5201 && req != 0x5202) {
    panelsim_log("ioctl: reset 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  panelsim_log("ioctl: reset 0x%04lx arg=%d", req, (int)(intptr_t)arg);
  if (fault_fail(d)) return fail(EIO);
  panelsim_log("reset: 0x%04lx", req);
  mark_board_down();
  _exit(reset_status());
}

const struct device_model reset_model = {"reset", reset_ioctl, 0};
