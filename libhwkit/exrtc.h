// External real-time clock through /dev/rtc0 with the standard Linux RTC
// requests.
#ifndef HWKIT_EXRTC_H
#define HWKIT_EXRTC_H

#include <libhwkit.h>

namespace hwkit {

inline constexpr const char* kRtcDevice = "/dev/rtc0";

}  // namespace hwkit

#endif
