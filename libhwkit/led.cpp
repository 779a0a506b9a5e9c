/*
 * Drives the status LED by filling a 12-byte command record (colour, period, pattern) and passing
 * its address in one ioctl request. The three exports check colour id up to 2 and period id up to
 * 3, then hand off to vDrvledCommDev, which opens the node per call and reads the platform id to
 * decide whether the pattern is sent. Plain on/off sends period 0 and pattern 0, and the pattern
 * variant first requires the pattern platform.
 */
#include "led.h"

#include "Common.h"

#include <cstdio>
#include <sys/ioctl.h>

using namespace hwkit;

int vDrvledCommDev(unsigned long request, unsigned colour_id, unsigned period_id, int pattern) {
  UniqueFd fd = open_device(kLedDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open LED file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  // A platform that cannot be read counts as one without patterns.
  const bool takes_pattern = vDrvHWINFO_GetPlatformID() == kPatternPlatform;
  LedCommand command{};
  command.colour_id = static_cast<int32_t>(colour_id);
  command.period_id = static_cast<int32_t>(period_id);
  // The pattern is truncated to 16 bits, so 0x12345 is sent as 0x2345; on other platforms it is
  // always 0.
  command.pattern = takes_pattern ? static_cast<uint16_t>(pattern) : 0;
  if (ioctl(fd.get(), request, &command) != 0) {
    if (request == kReqLedOff)
      printf("xl.%d %s() :Failed to Set LED OFF. \n", __LINE__, __func__);
    else if (request == kReqLedOn)
      printf("xl.%d %s() :Failed to Set LED ON. \n", __LINE__, __func__);
    else
      printf("xl.%d %s() :Failed to Set LED ONSHOT. \n", __LINE__, __func__);
    return kErrIoctl;
  }
  return kOk;
}

extern "C" int vDrvledOnOff(unsigned int colour_id, int on) {
  if (colour_id > kMaxColourId) {
    printf("xl.%d %s() :colodrID(%d) is overflow \r\n", __LINE__, __func__, colour_id);
    return kErrArgument;
  }
  return vDrvledCommDev(on != 0 ? kReqLedOn : kReqLedOff, colour_id, 0, 0);
}

extern "C" int vDrvledOnshot(unsigned int colour_id, unsigned int period_id) {
  if (period_id > kMaxPeriodId || colour_id > kMaxColourId) {
    printf("xl.%d %s() :colodrID(%d) or PeriodID(%d) is overflow \r\n", __LINE__, __func__,
           colour_id, period_id);
    return kErrArgument;
  }
  return vDrvledCommDev(kReqLedOnshot, colour_id, period_id, 0);
}

extern "C" int vDrvledOnOffWithPattern(unsigned int colour_id, int on, unsigned int period_id,
                                       int pattern) {
  const int platform = vDrvHWINFO_GetPlatformID();
  // A negative platform id is returned unchanged as the error; a readable id other than 14 gets
  // kErrUnsupported.
  if (platform < 0) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return platform;
  }
  if (platform != kPatternPlatform) {
    printf("xl.%d %s() :Not support by Machine ID(%d). \n", __LINE__, __func__, platform);
    return kErrUnsupported;
  }
  if (period_id > kMaxPeriodId || colour_id > kMaxColourId) {
    printf("xl.%d %s() :colodrID(%d) or PeriodID(%d) is overflow \r\n", __LINE__, __func__,
           colour_id, period_id);
    return kErrArgument;
  }
  return vDrvledCommDev(on != 0 ? kReqLedOn : kReqLedOff, colour_id, period_id, pattern);
}
