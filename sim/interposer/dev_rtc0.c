/* /dev/rtc0: the external RTC with the standard Linux requests, on a clock
 * of its own; the machine's clock is only read, never set. Config keys
 * (devstate.h): RTC_TIME, the RTC's time (seconds since 1970, UTC) at the
 * host time RTC_SET_AT; without RTC_SET_AT the clock stands at RTC_TIME
 * (default 2000-01-01 00:00:00). RTC_SET_TIME sets both, so the clock runs
 * from then on. RTC_VL is the voltage-low flag word (default 0). */
#include <errno.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devstate.h"

_Static_assert(sizeof(struct rtc_time) == 36, "rtc_time record");
_Static_assert(RTC_RD_TIME == 0x80247009u && RTC_SET_TIME == 0x4024700Au &&
                   RTC_VL_READ == 0x80047013u,
               "RTC request codes");

static int64_t config_i64(const char* key, int64_t dflt) {
  char v[64];
  if (!panelsim_config_get(key, v, sizeof v) || !*v) return dflt;
  return strtoll(v, NULL, 0);
}

static int64_t rtc_now(void) {
  const int64_t at = config_i64("RTC_TIME", 946684800);
  const int64_t set_at = config_i64("RTC_SET_AT", 0);
  return set_at ? at + ((int64_t)time(NULL) - set_at) : at;
}

static void format_time(const struct rtc_time* t, char* buf, size_t size) {
  snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
           t->tm_hour, t->tm_min, t->tm_sec);
}

static int valid_time(const struct rtc_time* t) {
  static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return t->tm_sec >= 0 && t->tm_sec <= 59 && t->tm_min >= 0 && t->tm_min <= 59 &&
         t->tm_hour >= 0 && t->tm_hour <= 23 && t->tm_mon >= 0 && t->tm_mon <= 11 &&
         t->tm_mday >= 1 && t->tm_mday <= days[t->tm_mon] && t->tm_year >= 70 &&
         t->tm_year <= 137; /* time_t of 32 bits on armhf */
}

static int rtc0_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (req != RTC_RD_TIME && req != RTC_SET_TIME && req != RTC_VL_READ) {
    panelsim_log("ioctl: rtc0 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  char text[80];
  if (req == RTC_VL_READ) {
    const uint32_t flags = config_u32("RTC_VL", 0);
    panelsim_log("ioctl: rtc0 0x%04lx flags=%u", req, flags);
    if (fault_fail(d)) return fail(EIO);
    memcpy(arg, &flags, sizeof flags);
    return 0;
  }
  struct rtc_time t;
  if (req == RTC_SET_TIME) {
    memcpy(&t, arg, sizeof t);
    format_time(&t, text, sizeof text);
    panelsim_log("ioctl: rtc0 0x%04lx %s", req, text);
    if (fault_fail(d)) return fail(EIO);
    if (!valid_time(&t)) return fail(EINVAL);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    memcpy(&tm, &t, sizeof t);
    devstate_set("RTC_TIME", "%lld", (long long)timegm(&tm));
    devstate_set("RTC_SET_AT", "%lld", (long long)time(NULL));
    return 0;
  }
  const time_t now = (time_t)rtc_now();
  struct tm tm;
  gmtime_r(&now, &tm);
  memset(&t, 0, sizeof t);
  memcpy(&t, &tm, sizeof t); /* the nine int fields lead both records */
  format_time(&t, text, sizeof text);
  panelsim_log("ioctl: rtc0 0x%04lx %s", req, text);
  if (fault_fail(d)) return fail(EIO);
  memcpy(arg, &t, sizeof t);
  return 0;
}

const struct device_model rtc0_model = {"rtc0", rtc0_ioctl, 0};
