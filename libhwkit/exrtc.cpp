/*
 * Reads and sets the external real-time clock and reads its battery flag through RTC ioctls on
 * /dev/rtc0. Each call opens the device itself, and the UniqueFd closes it on every return, so no
 * descriptor is kept between calls.
 */
#include "exrtc.h"

#include "Common.h"

#include <cstdio>
#include <linux/rtc.h>
#include <sys/ioctl.h>

using namespace hwkit;

// The build fails if the kernel headers give other request codes or another rtc_time size than
// these.
static_assert(RTC_RD_TIME == 0x80247009 && RTC_SET_TIME == 0x4024700A && RTC_VL_READ == 0x80047013);
static_assert(sizeof(rtc_time) == 36);

extern "C" int vDrvExRTC_ReadBatteryStatus(void) {
  UniqueFd fd = open_device(kRtcDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open RTC file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  int flags = 0;
  if (ioctl(fd.get(), RTC_VL_READ, &flags) < 0) {
    printf("xl.%d %s() :Failed to Get Battery Flag \n", __LINE__, __func__);
    return kErrIoctl;
  }
  // The flag word goes back unchanged, so a successful result is the driver's raw bits.
  return flags;
}

extern "C" int vDrvExRTC_ReadExRTCTimes(struct rtc_time* time) {
  if (!time) {
    printf("xl.%d %s() :Parameter is NULL.\r\n", __LINE__, __func__);
    return kErrNullPointer;
  }
  UniqueFd fd = open_device(kRtcDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open RTC file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  return ioctl(fd.get(), RTC_RD_TIME, time) != 0 ? kErrIoctl : kOk;
}

extern "C" int vDrvExRTC_SetExRTCTimes(const struct rtc_time* time) {
  if (!time) {
    printf("xl.%d %s() :Parameter is NULL.\r\n", __LINE__, __func__);
    return kErrNullPointer;
  }
  UniqueFd fd = open_device(kRtcDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open RTC file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  return ioctl(fd.get(), RTC_SET_TIME, time) != 0 ? kErrIoctl : kOk;
}
