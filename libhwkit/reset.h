// Forced warm and cold board reset through /dev/reset.
#ifndef HWKIT_RESET_H
#define HWKIT_RESET_H

#include <libhwkit.h>

namespace hwkit {

inline constexpr const char* kResetDevice = "/dev/reset";
inline constexpr unsigned long kReqWarmReset = 0x5201;
inline constexpr unsigned long kReqColdReset = 0x5202;

enum class ResetKind { Warm, Cold };

}  // namespace hwkit

// Shared by both exports; its messages carry its own name.
int vDrvResetCommDev(hwkit::ResetKind kind, int arg);

#endif
