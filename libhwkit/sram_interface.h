// SRAM device layer: module load, size query and block transfers through
// /dev/sram, checked against a fixed 128 KiB window.
#ifndef HWKIT_SRAM_INTERFACE_H
#define HWKIT_SRAM_INTERFACE_H

#include <libhwkit.h>

#include <cstdint>

namespace hwkit {

inline constexpr const char* kSramDevice = "/dev/sram";
inline constexpr uint32_t kSramWindow = 0x20000;

// Bare request numbers: type 'S' and a command, no size or direction bits.
inline constexpr unsigned long kReqSramInfo = 0x5301;
inline constexpr unsigned long kReqSramReadBlock = 0x5305;
inline constexpr unsigned long kReqSramWriteBlock = 0x5309;

// Transfer record of the block requests, in the caller's ABI.
struct SramTransfer {
  uint32_t offset;
  void* buffer;
  int32_t length;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SramTransfer) == 12, "three 32-bit words on the panel");
#endif

// The window is fixed; the size the driver reports is not consulted.
constexpr bool sram_range_ok(uint32_t offset, int32_t length) noexcept {
  return length > 0 && offset < kSramWindow &&
         uint64_t{offset} + static_cast<uint32_t>(length) <= kSramWindow;
}

}  // namespace hwkit

#endif
