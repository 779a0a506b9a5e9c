// Hardware identity from /dev/hwinfo: machine ID and the values derived from
// it (platform, brand, LCD type), the touch fields of the hardware
// information block, and loading of the platform's kernel modules.
#ifndef HWKIT_HWINFO_H
#define HWKIT_HWINFO_H

#include <libhwkit.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace hwkit {

inline constexpr const char* kHwinfoDevice = "/dev/hwinfo";
inline constexpr unsigned long kReqHwinfoBlock = 0x4800;
inline constexpr unsigned long kReqMachineId = 0x4801;

// Argument record of request 0x4800: selector and the buffer the driver fills.
struct HwinfoRequest {
  uint32_t selector;
  void* buffer;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HwinfoRequest) == 8, "two 32-bit words on the panel");
#endif

inline constexpr uint32_t kHwinfoSelectorBlock = 3;
inline constexpr std::size_t kHwinfoBlockSize = 1336;
inline constexpr std::size_t kOffTouchSampleType = 1060;
inline constexpr std::size_t kOffTouchParam1 = 1216;
inline constexpr std::size_t kOffTouchParam2 = 1218;

struct LcdTypeEntry {
  uint32_t machine_id;
  int lcd_type;
};

// Whole machine IDs that the panel family uses, with their LCD type.
inline constexpr std::array<LcdTypeEntry, 44> kLcdTypeTable{{
    {0x01EF0E84, 0}, {0x01FF0E84, 0}, {0x03EF0E84, 0}, {0x03FF0E84, 0}, {0x05EF0E04, 0},
    {0x05FF0E04, 0}, {0x07EF0E04, 0}, {0x07FF0E04, 0}, {0x00000C00, 1}, {0x00010C00, 1},
    {0x04000C80, 1}, {0x04010C80, 1}, {0x08200E04, 1}, {0x08200E84, 1}, {0x08300E04, 1},
    {0x08300E84, 1}, {0x0A200E04, 1}, {0x0A200E84, 1}, {0x0A300E04, 1}, {0x0A300E84, 1},
    {0x08000C00, 2}, {0x08010C00, 2}, {0x0C000C80, 2}, {0x0C010C80, 2}, {0x0C410E04, 2},
    {0x0C410E84, 2}, {0x0C510E04, 2}, {0x0C510E84, 2}, {0x0E410E04, 2}, {0x0E410E84, 2},
    {0x0E510E04, 2}, {0x0E510E84, 2}, {0x10000C00, 3}, {0x10010C00, 3}, {0x14000C80, 3},
    {0x14010C80, 3}, {0x18000C00, 4}, {0x18010C00, 4}, {0x1C000C80, 4}, {0x1C010C80, 4},
    {0x20000C00, 5}, {0x20010C00, 5}, {0x24000C80, 5}, {0x24010C80, 5},
}};

constexpr int platform_of(uint32_t machine_id) noexcept {
  return static_cast<int>((machine_id >> 8) & 0xFFu);
}
constexpr int brand_of(uint32_t machine_id) noexcept {
  return static_cast<int>((machine_id >> 5) & 0x7u);
}

// LCD type for a machine ID, or -2111 when the ID is not listed.
int lcd_type_of(uint32_t machine_id) noexcept;

}  // namespace hwkit

// Reads the machine ID (not exported; other families of the library use it).
int vDrvHWINFO_GetMachineID(uint32_t* machine_id);

#endif
