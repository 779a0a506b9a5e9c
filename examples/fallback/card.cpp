#include "card.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Drv_NorFlash.h"
#include "Img_CommFunction.h"
#include "Img_OS_Wrapper.h"

namespace fallback {
namespace {

// The seams carry no context, so the bound devices live here.
const char* g_card = nullptr;
const char* g_nor = nullptr;

off_t byte_of(std::int32_t sector) { return static_cast<off_t>(sector) * SD_SECTOR_SIZE; }

// pread and pwrite until every byte is moved; a short transfer that makes no
// progress is a failure of the device.
template <class Transfer, class Bytes>
bool transfer_all(int fd, Bytes* buffer, std::size_t length, off_t offset, Transfer transfer) {
  while (length > 0) {
    const ssize_t n = transfer(fd, buffer, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool sectors_valid(std::int32_t first, std::int32_t count, const void* buffer) {
  return first >= 0 && count >= 0 && buffer != nullptr;
}

int read_sectors(std::int32_t first, std::int32_t count, void* buffer) {
  if (!sectors_valid(first, count, buffer)) return -1;
  panel::UniqueFd fd(open(g_card, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  const std::size_t length = static_cast<std::size_t>(count) * SD_SECTOR_SIZE;
  return transfer_all(fd.get(), static_cast<char*>(buffer), length, byte_of(first), pread) ? 0 : -1;
}

// O_DSYNC: a write returns once it is on the card, so the kernel's first
// sector, written last, can't reach the card before the rest of the update.
int write_sectors(std::int32_t first, std::int32_t count, const void* data) {
  if (!sectors_valid(first, count, data)) return -1;
  panel::UniqueFd fd(open(g_card, O_WRONLY | O_DSYNC | O_CLOEXEC));
  if (!fd.valid()) return -1;
  const std::size_t length = static_cast<std::size_t>(count) * SD_SECTOR_SIZE;
  return transfer_all(fd.get(), static_cast<const char*>(data), length, byte_of(first), pwrite)
             ? 0
             : -1;
}

int card_sectors(std::uint32_t* count) {
  panel::UniqueFd fd(open(g_card, O_RDONLY | O_CLOEXEC));
  std::uint64_t bytes = 0;
  if (!fd.valid() || ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return -1;
  const std::uint64_t sectors = bytes / SD_SECTOR_SIZE;
  if (sectors > UINT32_MAX) return -1;
  *count = static_cast<std::uint32_t>(sectors);
  return 0;
}

int erase_nor_sector(std::int32_t sector) {
  if (sector < 0) return -1;
  panel::UniqueFd fd(open(g_nor, O_RDWR | O_CLOEXEC));
  constexpr std::uint32_t kBytes = NOR_BLOCK_SIZE;
  erase_info_user erase{static_cast<std::uint32_t>(sector) * kBytes, kBytes};
  return fd.valid() && ioctl(fd.get(), MEMERASE, &erase) == 0 ? 0 : -1;
}

// One chunk through the storage writer. The kernel writer blanks its first
// sector in the buffer, which is ours to change.
int write_chunk(Image image, std::int32_t length, std::uint8_t* data, std::int32_t offset,
                bool last) {
  switch (image) {
    case Image::kBootloader:
      return Img_Write_Bootloader(length, data, offset);
    case Image::kRootFs:
      return Img_Write_RootFs(length, data, offset);
    case Image::kKernel:
      return Img_Write_Kernel(length, data, offset, last ? 1 : 0);
  }
  return -1;
}

}  // namespace

void bind_storage(const char* card_path, const char* nor_path) {
  g_card = card_path;
  g_nor = nor_path;
  static constexpr ImgStorageOps kOps{read_sectors, write_sectors, card_sectors, erase_nor_sector};
  Img_Bind_Storage(&kOps);
}

std::int64_t room(Image image) {
  switch (image) {
    case Image::kBootloader:
      return std::int64_t{CARD_BOOTLOADER[0].sectors} * SD_SECTOR_SIZE;
    case Image::kRootFs:
      return std::int64_t{CARD_ROOTFS.sectors} * SD_SECTOR_SIZE;
    case Image::kKernel:
      return std::int64_t{CARD_KERNEL.sectors} * SD_SECTOR_SIZE;
  }
  return 0;
}

bool write_image(Image image, const char* path) {
  panel::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size <= 0 || st.st_size > room(image))
    return false;
  // Page-aligned, as dd's: copies between the page cache and an unaligned
  // buffer took twice as long.
  panel::UniquePtr<std::uint8_t, &std::free> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, kChunkBytes)));
  if (!buffer) return false;
  for (off_t offset = 0; offset < st.st_size;) {
    const auto length =
        static_cast<std::int32_t>(std::min<off_t>(kChunkBytes, st.st_size - offset));
    // A file that shrank under us ends in a read that moves nothing.
    if (!transfer_all(fd.get(), buffer.get(), length, offset, pread)) return false;
    const bool last = offset + length == st.st_size;
    if (write_chunk(image, length, buffer.get(), static_cast<std::int32_t>(offset), last) != 0)
      return false;
    offset += length;
  }
  return true;
}

}  // namespace fallback
