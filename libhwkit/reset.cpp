/*
 * Requests a forced warm or cold board reset by opening the reset node and issuing one ioctl whose
 * argument travels by value. Both exports reject a negative argument with kErrArgument before the
 * shared helper picks the request from the kind; zero and positive values are passed as given.
 */
#include "reset.h"

#include "Common.h"

#include <cstdio>
#include <sys/ioctl.h>

using namespace hwkit;

int vDrvResetCommDev(ResetKind kind, int arg) {
  UniqueFd fd = open_device(kResetDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open Reset file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  // Any kind other than Warm selects the cold request.
  const unsigned long request = kind == ResetKind::Warm ? kReqWarmReset : kReqColdReset;
  // The driver takes the argument by value.
  if (ioctl(fd.get(), request, static_cast<unsigned long>(arg)) != 0) {
    if (kind == ResetKind::Warm)
      printf("xl.%d %s() :Failed to Set Warm Reset. \n", __LINE__, __func__);
    else
      printf("xl.%d %s() :Failed to Set Cold Reset. \n", __LINE__, __func__);
    return kErrIoctl;
  }
  return kOk;
}

extern "C" int vDrvForceWarmReset(int arg) {
  if (arg < 0) {
    printf("xl.%d %s() : Parameters Error \n", __LINE__, __func__);
    return kErrArgument;
  }
  return vDrvResetCommDev(ResetKind::Warm, arg);
}

extern "C" int vDrvForceColdReset(int arg) {
  if (arg < 0) {
    printf("xl.%d %s() : Parameters Error \n", __LINE__, __func__);
    return kErrArgument;
  }
  return vDrvResetCommDev(ResetKind::Cold, arg);
}
