// Serial NOR flash: byte access to the first three 64 KiB sectors of the
// platform's MTD partition; writes are read, erase, merge, write back.
#ifndef HWKIT_FT_SERIALNOR_H
#define HWKIT_FT_SERIALNOR_H

#include <libhwkit.h>

#include <cstdint>

namespace hwkit {

inline constexpr uint32_t kNorSector = 0x10000;
inline constexpr uint32_t kNorArea = 0x30000;
inline constexpr int kNorLastSector = 3;  // 3 passes the check, but only with nothing to move

// Node of the platform's area: platform 12 and 14 have one, others none.
constexpr const char* nor_device_of(int platform) noexcept {
  if (platform == 12) return "/dev/mtd11";
  if (platform == 14) return "/dev/mtd12";
  return nullptr;
}

// The checks of an access at sector, position for length bytes, before any
// device is opened: kOk or the code to refuse it with.
int nor_check_read(int sector, int position, const void* buffer, unsigned int length) noexcept;
int nor_check_write(int sector, int position, const void* data, unsigned int length) noexcept;

}  // namespace hwkit

#endif
