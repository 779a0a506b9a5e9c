// Device primitives of the image-update library: the SRAM (each call opens
// "/dev/sram", issues one request and closes the device again) and the boot
// card and serial NOR seams, which an integrator binds to real devices.
#pragma once
#include <cstdint>

#include "owners.h"

// Request codes of the SRAM driver: type 'S', no size or direction bits.
inline constexpr unsigned long SRAM_IOC_GET_INFO = 0x5301;
inline constexpr unsigned long SRAM_IOC_READ_8BIT = 0x5302;
inline constexpr unsigned long SRAM_IOC_READ_BLOCK = 0x5305;
inline constexpr unsigned long SRAM_IOC_WRITE_8BIT = 0x5306;
inline constexpr unsigned long SRAM_IOC_WRITE_BLOCK = 0x5309;
inline constexpr unsigned long SRAM_IOC_MEMSET = 0x530B;
// Hardware information request; selector 7 describes the SRAM.
inline constexpr unsigned long HWINFO_IOC_GET = 0x4800;
inline constexpr std::uint32_t HWINFO_SEL_SRAM = 7;

// Argument records, in the driver's field order.
struct SramByteReq {
  std::uint32_t offset;
  std::uint32_t value;  // low 8 bits are the byte
};
struct SramBlockReq {
  std::uint32_t offset;
  void* data;
  std::uint32_t length;
};
struct SramFillReq {
  std::uint32_t offset;
  std::uint8_t value;  // first byte of a 32-bit field, the rest 0
  std::uint8_t pad[3];
  std::uint32_t length;
};
struct HwinfoReq {
  std::uint32_t selector;
  void* buffer;
};
static_assert(sizeof(SramByteReq) == 8);
static_assert(sizeof(SramFillReq) == 12);
#if defined(__arm__)
static_assert(sizeof(SramBlockReq) == 12, "block request record of the 32-bit driver");
static_assert(sizeof(HwinfoReq) == 8);
#endif

using panel::UniqueFd;

inline constexpr char SRAM_DEVICE[] = "/dev/sram";
inline constexpr char HWINFO_DEVICE[] = "/dev/hwinfo";

extern "C" {
int Img_SRAM_GET_INFO(std::uint32_t* base, std::uint32_t* size_kib);
int Img_SRAM_READ_8BIT(std::uint32_t offset, std::uint8_t* value);
int Img_SRAM_WRITE_8BIT(std::uint32_t offset, std::uint8_t value);
int Img_SRAM_READ_BLOCK(std::uint32_t offset, void* buffer, std::uint32_t length);
int Img_SRAM_WRITE_BLOCK(std::uint32_t offset, const void* data, std::uint32_t length);
int Img_SRAM_MEMSET(std::uint32_t offset, std::uint8_t value, std::uint32_t length);
// Factory area size at the top of the SRAM, in KiB (0 when there is none).
int Img_SRAM_GET_FCTINFO(std::uint32_t size_kib, std::uint32_t* factory_kib);
}

// ---- boot card and serial NOR seams ----
// The card is addressed in 512-byte sectors. This program binds no card
// driver: until Img_Bind_Storage installs operations, every primitive fails
// at once with -1 and touches nothing.
inline constexpr std::int32_t SD_SECTOR_SIZE = 512;

struct ImgStorageOps {
  int (*read_sectors)(std::int32_t first, std::int32_t count, void* buffer);
  int (*write_sectors)(std::int32_t first, std::int32_t count, const void* data);
  int (*card_sectors)(std::uint32_t* count);
  int (*snor_erase_sector)(std::int32_t sector);
};

extern "C" {
// Installs the card and flash operations; null (or a null member) unbinds.
// The table is copied.
void Img_Bind_Storage(const ImgStorageOps* ops);
int Img_SD_READ_SECT(std::int32_t sector, std::int32_t count, void* buffer);
int Img_SD_WRITE_SECT(std::int32_t sector, std::int32_t count, const void* data);
int Img_SD_GET_CARD_INFORMATION(std::uint32_t* sectors);
int Img_SNOR_ERASE_SECTOR(std::int32_t sector);
}
