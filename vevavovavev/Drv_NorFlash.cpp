/*
 * Reads from, and rewrites, the first erase block of an MTD flash device. Each call opens the
 * device afresh, and UniqueFd closes it on return. A write loads the whole block, erases it,
 * patches in the caller's bytes and writes the block back. read_exact and write_exact loop until
 * every byte has moved.
 */
#include "Drv_NorFlash.h"

#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "Img_OS_Wrapper.h"

static_assert(MEMERASE == 0x40084D02);
static_assert(sizeof(erase_info_user) == 8);

namespace {

// Offset 65000 with length 600 reaches 65600 and is refused; a null pointer passes only with
// length 0.
bool in_block(const void* data, std::int32_t offset, std::int32_t length) {
  if (!data && length > 0) return false;
  return offset >= 0 && length >= 0 && std::int64_t{offset} + length <= NOR_BLOCK_SIZE;
}

// Reads or writes exactly length bytes at offset; false on an error or an
// early end of the device.
bool read_exact(int fd, void* buffer, std::int32_t offset, std::int32_t length) {
  if (lseek(fd, offset, SEEK_SET) != offset) return false;
  auto* at = static_cast<char*>(buffer);
  for (std::int32_t left = length; left > 0;) {
    const ssize_t n = read(fd, at, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 before all bytes have moved counts as an early end, so the loop cannot spin
    // forever.
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::int32_t>(n);
  }
  return true;
}

bool write_exact(int fd, const void* data, std::int32_t offset, std::int32_t length) {
  if (lseek(fd, offset, SEEK_SET) != offset) return false;
  const auto* at = static_cast<const char*>(data);
  for (std::int32_t left = length; left > 0;) {
    const ssize_t n = write(fd, at, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::int32_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int Drv_NorRead(void* buffer, std::int32_t offset, std::int32_t length) {
  if (!in_block(buffer, offset, length)) return NOR_ERR_RANGE;
  UniqueFd fd(open(NOR_DEVICE, O_RDWR));
  if (!fd.valid()) return NOR_ERR_OPEN;
  return read_exact(fd.get(), buffer, offset, length) ? NOR_OK : NOR_ERR_READ;
}

extern "C" int Drv_NorWrite(const void* data, std::int32_t offset, std::int32_t length) {
  // The device is opened before the range check, so a missing device reports NOR_ERR_OPEN even for
  // a bad range.
  UniqueFd fd(open(NOR_DEVICE, O_RDWR));
  if (!fd.valid()) return NOR_ERR_OPEN;
  if (!in_block(data, offset, length)) return NOR_ERR_RANGE;
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[NOR_BLOCK_SIZE]);
  if (!block) return NOR_ERR_NOMEM;
  if (!read_exact(fd.get(), block.get(), 0, NOR_BLOCK_SIZE)) return NOR_ERR_READ;

  // Erases the full block from offset 0; the block is already in memory, so bytes outside the
  // caller's range are written back unchanged.
  erase_info_user erase{0, static_cast<std::uint32_t>(NOR_BLOCK_SIZE)};
  if (ioctl(fd.get(), MEMERASE, &erase) != 0) return NOR_ERR_ERASE;
  if (length > 0) std::memcpy(block.get() + offset, data, static_cast<std::size_t>(length));
  return write_exact(fd.get(), block.get(), 0, NOR_BLOCK_SIZE) ? NOR_OK : NOR_ERR_WRITE;
}
