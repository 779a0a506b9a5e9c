// Status LED through /dev/led: off, on and one-shot, each request carrying
// the address of a 12-byte command record.
#ifndef HWKIT_LED_H
#define HWKIT_LED_H

#include <libhwkit.h>

#include <cstddef>
#include <cstdint>

namespace hwkit {

inline constexpr const char* kLedDevice = "/dev/led";
inline constexpr unsigned long kReqLedOff = 0x4C01;
inline constexpr unsigned long kReqLedOn = 0x4C02;
inline constexpr unsigned long kReqLedOnshot = 0x4C03;
inline constexpr unsigned kMaxColourId = 2;
inline constexpr unsigned kMaxPeriodId = 3;
// The only platform whose LED driver takes a pattern.
inline constexpr int kPatternPlatform = 14;

struct LedCommand {
  int32_t colour_id;
  int32_t period_id;
  uint16_t pattern;
  uint8_t unused[2];
};
static_assert(sizeof(LedCommand) == 12);
static_assert(offsetof(LedCommand, period_id) == 4 && offsetof(LedCommand, pattern) == 8);

}  // namespace hwkit

// Opens the node, fills the command record (the pattern only on the pattern
// platform) and issues request; the lines of all three exports carry its name.
int vDrvledCommDev(unsigned long request, unsigned colour_id, unsigned period_id, int pattern);

#endif
