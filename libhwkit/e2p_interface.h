// EEPROM device layer: module load, chip size and information, and byte
// range transfers through /dev/e2p, checked against the 32 KiB chip.
#ifndef HWKIT_E2P_INTERFACE_H
#define HWKIT_E2P_INTERFACE_H

#include <libhwkit.h>

#include <cstdint>

namespace hwkit {

inline constexpr const char* kE2pDevice = "/dev/e2p";
inline constexpr uint32_t kE2pSize = 0x8000;

// Bare request numbers: type 'W' and a command, no size or direction bits.
inline constexpr unsigned long kReqE2pRead = 0x5701;
inline constexpr unsigned long kReqE2pWrite = 0x5703;
inline constexpr unsigned long kReqE2pInfo = 0x5704;
inline constexpr unsigned long kReqE2pChipSize = 0x5705;

// Transfer record of the read and write requests, in the caller's ABI.
struct E2pTransfer {
  uint32_t offset;
  void* buffer;
  int32_t size;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(E2pTransfer) == 12, "three 32-bit words on the panel");
#endif

// True when [offset, offset + size) lies wholly inside the chip.
constexpr bool e2p_range_ok(uint32_t offset, int32_t size) noexcept {
  return offset <= kE2pSize - 1 && size > 0 &&
         uint64_t{offset} + static_cast<uint32_t>(size) <= kE2pSize;
}

}  // namespace hwkit

#endif
