/*
 * Sends buzzer requests to the device node, each call opening and closing its own descriptor and
 * passing the value itself as the ioctl argument.
 */
#include "buzzer.h"

#include "Common.h"

#include <cstdio>
#include <sys/ioctl.h>

using namespace hwkit;

int vDrvBuzzerCommDev(unsigned long request, int value) {
  UniqueFd fd = open_device(kBuzzerDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open buzzer file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  if (ioctl(fd.get(), request, static_cast<unsigned long>(value)) != 0) {
    if (request == kReqBuzzerOn)
      printf("xl.%d %s() :Failed to Set Buzzer ON. \n", __LINE__, __func__);
    else if (request == kReqBuzzerOff)
      printf("xl.%d %s() :Failed to Set Buzzer OFF. \n", __LINE__, __func__);
    else
      printf("xl.%d %s() :Failed to Set Buzzer ONSHOT. \n", __LINE__, __func__);
    return kErrIoctl;
  }
  return kOk;
}

extern "C" int vDrvBuzzerOnOff(int on) {
  // Any non-zero on switches the buzzer on; both requests send 0 as their value.
  return vDrvBuzzerCommDev(on != 0 ? kReqBuzzerOn : kReqBuzzerOff, 0);
}

extern "C" int vDrvBuzzerOnshot(int kind) {
  // Kinds above 2 are refused before the device is opened.
  if (kind > 2) return kErrArgument;
  // Kind 0 and every negative kind give the short beep.
  return vDrvBuzzerCommDev(kReqBuzzerOnshot, kOnshotLengths[kind > 0 ? kind : 0]);
}

extern "C" int vDrvBuzzerCustomOnshot(int length) {
  // A zero or negative length is sent as 1.
  return vDrvBuzzerCommDev(kReqBuzzerOnshot, length > 0 ? length : 1);
}
