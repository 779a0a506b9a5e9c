/*
 * Exposes the SRAM driver, a hardware-information query and the boot card and serial NOR
 * operations as C calls that return 0 on success and mostly -1 on failure. Each SRAM call opens
 * the device, issues one ioctl with a record in the driver's layout, and closes it again through
 * UniqueFd. Storage calls go through a function table that stays empty, and so fails, until
 * Img_Bind_Storage copies one in.
 */
#include "Img_OS_Wrapper.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

namespace {

// One request on a freshly opened SRAM device; the device never stays open.
int sram_request(unsigned long code, void* record) {
  UniqueFd fd(open(SRAM_DEVICE, O_RDWR));
  if (!fd.valid()) return -1;
  return ioctl(fd.get(), code, record) < 0 ? -1 : 0;
}

}  // namespace

extern "C" int Img_SRAM_GET_INFO(std::uint32_t* base, std::uint32_t* size_kib) {
  std::uint32_t bytes = 0;
  if (sram_request(SRAM_IOC_GET_INFO, &bytes) != 0) return -1;
  if (base) *base = 0;
  // The driver reports bytes; integer division truncates, so 131071 bytes gives 127 KiB. The base
  // is always reported as 0.
  if (size_kib) *size_kib = bytes / 1024;
  return 0;
}

extern "C" int Img_SRAM_READ_8BIT(std::uint32_t offset, std::uint8_t* value) {
  SramByteReq req{offset, 0};
  if (sram_request(SRAM_IOC_READ_8BIT, &req) != 0) return -1;
  // Only the low 8 bits of the driver's 32-bit value field are kept.
  if (value) *value = static_cast<std::uint8_t>(req.value);
  return 0;
}

extern "C" int Img_SRAM_WRITE_8BIT(std::uint32_t offset, std::uint8_t value) {
  SramByteReq req{offset, value};
  return sram_request(SRAM_IOC_WRITE_8BIT, &req);
}

extern "C" int Img_SRAM_READ_BLOCK(std::uint32_t offset, void* buffer, std::uint32_t length) {
  SramBlockReq req{offset, buffer, length};
  return sram_request(SRAM_IOC_READ_BLOCK, &req);
}

extern "C" int Img_SRAM_WRITE_BLOCK(std::uint32_t offset, const void* data, std::uint32_t length) {
  // The driver only reads through this pointer.
  SramBlockReq req{offset, const_cast<void*>(data), length};
  return sram_request(SRAM_IOC_WRITE_BLOCK, &req);
}

extern "C" int Img_SRAM_MEMSET(std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
  SramFillReq req{offset, value, {0, 0, 0}, length};
  return sram_request(SRAM_IOC_MEMSET, &req);
}

extern "C" int Img_SRAM_GET_FCTINFO(std::uint32_t size_kib, std::uint32_t* factory_kib) {
  UniqueFd fd(open(HWINFO_DEVICE, O_RDWR));
  if (!fd.valid()) return -1;
  std::array<std::uint32_t, 6> words{};
  HwinfoReq req{HWINFO_SEL_SRAM, words.data()};
  int rc = ioctl(fd.get(), HWINFO_IOC_GET, &req);
  // A failed ioctl returns its own result here rather than going through sram_request.
  if (rc != 0) return rc;

  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const std::uint32_t recorded_kib = words[1];
  const std::uint32_t factory = words[5];
  std::uint32_t result = 0;
  // Only trust the factory size when the record describes this SRAM.
  if (factory != kNone && recorded_kib == size_kib && factory < size_kib) result = factory;
  if (factory_kib) *factory_kib = result;
  return 0;
}

// ---- boot card and serial NOR seams ----

namespace {

ImgStorageOps g_storage{};  // unbound

}  // namespace

extern "C" void Img_Bind_Storage(const ImgStorageOps* ops) {
  // A null table resets every member to null, so each storage call fails again.
  g_storage = ops ? *ops : ImgStorageOps{};
}

extern "C" int Img_SD_READ_SECT(std::int32_t sector, std::int32_t count, void* buffer) {
  if (!g_storage.read_sectors) return -1;
  // Any nonzero result from the bound operation is reported as -1.
  return g_storage.read_sectors(sector, count, buffer) == 0 ? 0 : -1;
}

extern "C" int Img_SD_WRITE_SECT(std::int32_t sector, std::int32_t count, const void* data) {
  if (!g_storage.write_sectors) return -1;
  return g_storage.write_sectors(sector, count, data) == 0 ? 0 : -1;
}

extern "C" int Img_SD_GET_CARD_INFORMATION(std::uint32_t* sectors) {
  if (!g_storage.card_sectors || !sectors) return -1;
  return g_storage.card_sectors(sectors) == 0 ? 0 : -1;
}

extern "C" int Img_SNOR_ERASE_SECTOR(std::int32_t sector) {
  if (!g_storage.snor_erase_sector) return -1;
  return g_storage.snor_erase_sector(sector) == 0 ? 0 : -1;
}
