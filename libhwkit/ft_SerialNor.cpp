/*
 * Checks sector and position addresses against the platform's NOR area and turns them into byte
 * offsets for the MTD node that nor_device_of picks by platform ID. Reads go straight to the node;
 * writes go through ft_SerialNOR_Write_OneSector, which reads the sector, erases it, merges the
 * new bytes in and writes it back. The exported one-sector functions check their own bounds as
 * well, since they take raw offsets.
 */
#include "ft_SerialNor.h"

#include "Common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

using namespace hwkit;

static_assert(MEMERASE == 0x40084D02, "MTD erase request");
static_assert(sizeof(erase_info_user) == 8, "erase record: start, length");

namespace {

// Sector and position, including the negative ones a plain upper-bound
// check would let through to a wrong offset.
int check_address(int sector, int position, unsigned int length) noexcept {
  if (sector < 0 || sector > kNorLastSector || position < 0 ||
      static_cast<uint32_t>(position) >= kNorSector)
    return kErrHexOrUnusable;
  // Computed in 64 bits so a length near 4 GiB cannot wrap: sector 2, position 0xFFF0, length 0x20
  // gives 0x2FFF0 + 0x20 = 0x30010, past kNorArea, so kErrRange.
  const uint64_t start =
      uint64_t{static_cast<uint32_t>(sector)} * kNorSector + static_cast<uint32_t>(position);
  if (start > kNorArea || start + length > kNorArea) return kErrRange;
  return kOk;
}

}  // namespace

int hwkit::nor_check_read(int sector, int position, const void* buffer,
                          unsigned int length) noexcept {
  const int rc = check_address(sector, position, length);
  if (rc != kOk) return rc;
  // A null buffer is refused only when bytes would be moved; length 0 with a null buffer passes.
  if (buffer == nullptr && length != 0) return kErrNullPointer;
  return kOk;
}

int hwkit::nor_check_write(int sector, int position, const void* data,
                           unsigned int length) noexcept {
  const int rc = check_address(sector, position, length);
  if (rc != kOk) return rc;
  // One sector is merged per write: the bytes must end inside it.
  if (uint64_t{static_cast<uint32_t>(position)} + length > kNorSector) return kErrRange;
  if (data == nullptr && length != 0) return kErrNullPointer;
  return kOk;
}

extern "C" int ft_SerialNOR_Init(void) { return system("modprobe m25p80"); }

extern "C" int ft_SerialNOR_Read(int sector, int position, void* buffer, unsigned int length,
                                 unsigned int* read_length) {
  const int platform = vDrvHWINFO_GetPlatformID();
  // A read that reports success without reading would hand garbage on.
  if (platform < 0) return platform;
  const char* device = nor_device_of(platform);
  if (device == nullptr) return kErrUnknownMachine;
  const int rc = nor_check_read(sector, position, buffer, length);
  if (rc != kOk) return rc;
  // After the check start is at most 0x30000, so the 32-bit product cannot overflow.
  const uint32_t start =
      static_cast<uint32_t>(sector) * kNorSector + static_cast<uint32_t>(position);
  if (ft_SerialNOR_Read_OneSector(device, buffer, start, length) != kOk) return kErrNorRead;
  if (read_length != nullptr) *read_length = length;
  return kOk;
}

extern "C" int ft_SerialNOR_Read_OneSector(const char* device, void* buffer, unsigned int offset,
                                           unsigned int length) {
  UniqueFd fd = open_device(device);
  if (!fd.valid()) {
    printf("xl.%d %s() :ERROR : Cannot open %s. \r\n", __LINE__, __func__, device);
    return kErrNorRead;
  }
  // Widened so offset plus length cannot wrap; a short read below is a failure too, since the
  // caller expects exactly length bytes.
  if (uint64_t{offset} + length > kNorArea) {
    printf("xl.%d %s() :ERROR : offset(0x%x) or length(0x%x) is overflow. \r\n", __LINE__, __func__,
           offset, length);
    return kErrNorRead;
  }
  lseek(fd.get(), offset, SEEK_SET);
  printf("xl.%d %s() : offset=0x%08X, len=%d \r\n", __LINE__, __func__, offset,
         static_cast<int>(length));
  const ssize_t got = read(fd.get(), buffer, length);
  if (got != static_cast<ssize_t>(length)) {
    printf("xl.%d %s() :failed to read data from offset=0x%08X, len=%d \r\n", __LINE__, __func__,
           offset, static_cast<int>(length));
    return kErrNorRead;
  }
  return kOk;
}

extern "C" int ft_SerialNOR_Write(int sector, int position, const void* data, unsigned int length,
                                  unsigned int* written_length) {
  const int platform = vDrvHWINFO_GetPlatformID();
  if (platform < 0) return platform;
  const char* device = nor_device_of(platform);
  if (device == nullptr) return kErrUnknownMachine;
  const int rc = nor_check_write(sector, position, data, length);
  if (rc != kOk) return rc;
  // Nothing to write: no erase cycle, which could only put the sector at risk.
  if (length != 0 && ft_SerialNOR_Write_OneSector(
                         device, data, static_cast<uint32_t>(sector) * kNorSector,
                         static_cast<uint32_t>(position), static_cast<int>(length)) != kOk)
    return kErrNorWrite;
  // written_length is set on success even when nothing was written, so a zero-length call reports
  // 0.
  if (written_length != nullptr) *written_length = length;
  return kOk;
}

// The sector arrives as its base offset and the position separately, so the merge indexes the
// sector buffer while the erase and the write-back use the base.
extern "C" int ft_SerialNOR_Write_OneSector(const char* device, const void* data,
                                            unsigned int sector_offset, unsigned int position,
                                            int length) {
  printf("xl.%d %s() :offset=0x%x, len=0x%x \r\n", __LINE__, __func__, sector_offset + position,
         static_cast<unsigned int>(length));
  // The merge must stay inside the one sector buffer.
  if (length < 0 || uint64_t{position} + static_cast<uint32_t>(length) > kNorSector ||
      (data == nullptr && length != 0))
    return kErrNorWrite;
  using SectorBuffer = panel::UniquePtr<unsigned char, &std::free>;
  // The buffer starts as 0xFF, the erased state of NOR cells, and std::free releases it on every
  // return.
  const SectorBuffer sector(static_cast<unsigned char*>(std::malloc(kNorSector)));
  if (!sector) return kErrNorWrite;
  std::memset(sector.get(), 0xFF, kNorSector);
  UniqueFd fd = open_device(device);
  if (!fd.valid()) {
    printf("xl.%d %s() :ERROR : Cannot open %s. \r\n", __LINE__, __func__, device);
    return kErrNorWrite;
  }
  // A write covering the whole sector overwrites every buffer byte, so the current contents need
  // not be read first.
  const bool whole_sector = position == 0 && static_cast<uint32_t>(length) == kNorSector;
  if (!whole_sector) {
    lseek(fd.get(), sector_offset, SEEK_SET);
    // The old sector is read before the erase, because afterwards the bytes outside
    // position..position+length exist only in this buffer.
    const ssize_t got = read(fd.get(), sector.get(), kNorSector);
    if (got != static_cast<ssize_t>(kNorSector)) {
      printf("xl.%d %s() :failed to read data with length(0x%x) \r\n", __LINE__, __func__,
             static_cast<unsigned int>(got));
      return kErrNorWrite;
    }
  }
  // The erase always covers the full sector from its base, whatever part of it is being written.
  erase_info_user erase{sector_offset, kNorSector};
  if (ioctl(fd.get(), MEMERASE, &erase) < 0) {
    printf("xl.%d %s() :ERROR : Failed to Erase from offs(0x%x) length(0x%x) \r\n", __LINE__,
           __func__, sector_offset, kNorSector);
    return kErrNorWrite;
  }
  if (length > 0) std::memcpy(sector.get() + position, data, static_cast<size_t>(length));
  lseek(fd.get(), sector_offset, SEEK_SET);
  // The whole merged sector goes back in one call; anything short of kNorSector bytes counts as
  // failure.
  if (write(fd.get(), sector.get(), kNorSector) != static_cast<ssize_t>(kNorSector)) {
    const unsigned long at = static_cast<unsigned long>(sector_offset) + position;
    printf("xl.%d %s() :ERROR :Failed to Write Data from offset(0x%lx) or len(0x%x) \r\n", __LINE__,
           __func__, at, static_cast<unsigned int>(length));
    return kErrNorWrite;
  }
  return kOk;
}
