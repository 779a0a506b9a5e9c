// LCD backlight through /dev/lcdctrl: on/off state, level and number of
// levels, each request carrying the address of one int.
#ifndef HWKIT_LCDCTRL_H
#define HWKIT_LCDCTRL_H

#include <libhwkit.h>

namespace hwkit {

inline constexpr const char* kLcdctrlDevice = "/dev/lcdctrl";
inline constexpr unsigned long kReqBacklightState = 0x6C00;
inline constexpr unsigned long kReqBacklightSwitch = 0x6C01;
inline constexpr unsigned long kReqBacklightLevel = 0x6C02;
inline constexpr unsigned long kReqBacklightSetLevel = 0x6C03;
inline constexpr unsigned long kReqBacklightLevelCount = 0x6C04;
inline constexpr int kMaxBacklightLevel = 15;

}  // namespace hwkit

// Issues one reading request; the value goes to *value on success.
int vDrvBLGetCommDev(unsigned long request, int* value);
// Issues one writing request with value; its lines carry its own name.
int vDrvBLSetCommDev(unsigned long request, int value);

#endif
