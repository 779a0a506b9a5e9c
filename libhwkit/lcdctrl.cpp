/*
 * Reads and writes the LCD backlight's on/off state and level through ioctl requests on the
 * control node, each carrying the address of one int. Every exported call goes through one of two
 * helpers that open the node anew, issue a single request and report kErrOpen or kErrIoctl. The
 * getters pass a helper's error code back in place of the value, and the setters clamp or reject
 * their arguments first.
 */
#include "lcdctrl.h"

#include "Common.h"

#include <cstdio>
#include <sys/ioctl.h>

using namespace hwkit;

int vDrvBLGetCommDev(unsigned long request, int* value) {
  UniqueFd fd = open_device(kLcdctrlDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open backlight file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  // Reading into a local means *value is left unchanged when the request fails.
  int read_value = 0;
  if (ioctl(fd.get(), request, &read_value) != 0) return kErrIoctl;
  *value = read_value;
  return kOk;
}

int vDrvBLSetCommDev(unsigned long request, int value) {
  UniqueFd fd = open_device(kLcdctrlDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open backlight file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  if (ioctl(fd.get(), request, &value) != 0) {
    if (request == kReqBacklightSwitch)
      printf("xl.%d %s() :Failed to Set Backlight ON. \n", __LINE__, __func__);
    else
      printf("xl.%d %s() :Failed to Set Backlight Level. \n", __LINE__, __func__);
    return kErrIoctl;
  }
  return kOk;
}

extern "C" int vDrvBL_GetCurrBacklightOnOffstatus(void) {
  int state = 0;
  const int rc = vDrvBLGetCommDev(kReqBacklightState, &state);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Backlight ON/OFF status. \r\n", __LINE__, __func__);
    return rc;
  }
  return state;
}

extern "C" int vDrvBL_GetCurrBacklightLevel(void) {
  int level = 0;
  const int rc = vDrvBLGetCommDev(kReqBacklightLevel, &level);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Backlight Level. \r\n", __LINE__, __func__);
    return rc;
  }
  return level;
}

extern "C" int vDrvBL_GetTotalBacklightLevelNums(void) {
  int count = 0;
  const int rc = vDrvBLGetCommDev(kReqBacklightLevelCount, &count);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Backlight Level Total Num. \r\n", __LINE__, __func__);
    return rc;
  }
  return count;
}

extern "C" int vDrvBL_SetCurrBacklightOnOff(int on) {
  // Only 1 switches the backlight on; 0, 2 or -1 all send 0.
  return vDrvBLSetCommDev(kReqBacklightSwitch, on == 1 ? 1 : 0);
}

extern "C" int vDrvBL_SetCurrBacklightLevel(int level) {
  if (level > kMaxBacklightLevel) {
    printf("xl.%d %s() :Failed to Set Backlight Level(%d). \r\n", __LINE__, __func__, level);
    return kErrArgument;
  }
  // Levels above 15 are refused and negatives clamp: -3 sends 0, 15 sends 15.
  return vDrvBLSetCommDev(kReqBacklightSetLevel, level < 0 ? 0 : level);
}
