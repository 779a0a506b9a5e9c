// Buzzer through /dev/buzzer: on, off and one beep of a given length, the
// value passed by value.
#ifndef HWKIT_BUZZER_H
#define HWKIT_BUZZER_H

#include <libhwkit.h>

namespace hwkit {

inline constexpr const char* kBuzzerDevice = "/dev/buzzer";
inline constexpr unsigned long kReqBuzzerOn = 0xBD00;
inline constexpr unsigned long kReqBuzzerOff = 0xBD01;
inline constexpr unsigned long kReqBuzzerOnshot = 0xBD02;

// Beep length of the standard kinds 0, 1 and 2.
inline constexpr int kOnshotLengths[3] = {400, 800, 1600};

}  // namespace hwkit

// Issues one buzzer request; the lines of all three exports carry its name.
int vDrvBuzzerCommDev(unsigned long request, int value);

#endif
