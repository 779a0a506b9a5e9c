/* /dev/dssts: the touch screen driver's control node. Its state is kept as
 * config keys (devstate.h): DSSTS_SCANNING and DSSTS_CALIBRATING (0 or 1),
 * DSSTS_SCAN_MODE, DSSTS_CALIB (the last calibration record handed over,
 * 112 bytes as hex), DSSTS_MOVE (the last move data, four words) and
 * DSSTS_REPORT (the last touch report, six words, set by the test).
 * DSSTS_RESULT is what a request that succeeds returns (0 by default). */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "devstate.h"

enum {
  SCAN_START = 0x5301,
  SCAN_STOP = 0x5302,
  SET_CALIB = 0x5303,
  CALIB_START = 0x5304,
  CALIB_STOP = 0x5305,
  GET_REPORT = 0x5306,
  RESET_REPORT = 0x5307,
  SET_MOVE = 0x5308,
  SET_SCAN_MODE = 0x5309
};
enum { CALIB_SIZE = 112, REPORT_WORDS = 6, MOVE_WORDS = 4 };

static void set_calibration(const unsigned char* record) {
  char hex[2 * CALIB_SIZE + 1];
  for (int i = 0; i < CALIB_SIZE; i++) snprintf(hex + 2 * i, 3, "%02x", record[i]);
  devstate_set("DSSTS_CALIB", "%s", hex);
}

static int pointer_request(int d, unsigned long req, void* arg) {
  if (!arg) return fail(EFAULT);
  switch (req) {
    case SET_CALIB: {
      unsigned char record[CALIB_SIZE];
      memcpy(record, arg, sizeof record);
      panelsim_log("ioctl: dssts 0x%04lx x=%u y=%u setting=0x%02x,0x%02x", req, record[0],
                   record[1], record[2], record[3]);
      if (fault_fail(d)) return fail(EIO);
      set_calibration(record);
      return 0;
    }
    case GET_REPORT: {
      uint32_t words[REPORT_WORDS];
      devstate_words("DSSTS_REPORT", words, REPORT_WORDS);
      panelsim_log("ioctl: dssts 0x%04lx", req);
      if (fault_fail(d)) return fail(EIO);
      memcpy(arg, words, sizeof words);
      return 0;
    }
    default: { /* SET_MOVE */
      int32_t w[MOVE_WORDS];
      memcpy(w, arg, sizeof w);
      panelsim_log("ioctl: dssts 0x%04lx move=%d,%d,%d,%d", req, w[0], w[1], w[2], w[3]);
      if (fault_fail(d)) return fail(EIO);
      devstate_set("DSSTS_MOVE", "%d,%d,%d,%d", w[0], w[1], w[2], w[3]);
      return 0;
    }
  }
}

/* Requests whose argument is a plain value. */
static int value_request(int d, unsigned long req, long value) {
  if (req == SET_SCAN_MODE)
    panelsim_log("ioctl: dssts 0x%04lx mode=%ld", req, value);
  else
    panelsim_log("ioctl: dssts 0x%04lx", req);
  if (fault_fail(d)) return fail(EIO);
  switch (req) {
    case SCAN_START:
    case SCAN_STOP:
      devstate_set("DSSTS_SCANNING", "%d", req == SCAN_START);
      break;
    case CALIB_START:
    case CALIB_STOP:
      devstate_set("DSSTS_CALIBRATING", "%d", req == CALIB_START);
      break;
    case RESET_REPORT:
      devstate_set("DSSTS_REPORT", "0,0,0,0,0,0");
      break;
    default: /* SET_SCAN_MODE */
      devstate_set("DSSTS_SCAN_MODE", "%ld", value);
      break;
  }
  return 0;
}

static int dssts_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  int rc;
  switch (req) {
    case SET_CALIB:
    case GET_REPORT:
    case SET_MOVE:
      rc = pointer_request(d, req, arg);
      break;
    case SCAN_START:
    case SCAN_STOP:
    case CALIB_START:
    case CALIB_STOP:
    case RESET_REPORT:
    case SET_SCAN_MODE:
      rc = value_request(d, req, (long)(intptr_t)arg);
      break;
    default:
      panelsim_log("ioctl: dssts 0x%04lx unknown", req);
      return fail(ENOTTY);
  }
  return rc < 0 ? rc : (int)config_u32("DSSTS_RESULT", 0);
}

const struct device_model dssts_model = {"dssts", dssts_ioctl, 0};
