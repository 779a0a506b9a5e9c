// SRAM clearing, the update records kept behind the boot state, and the
// writer of the images on the boot card.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t SRAM_UPDATE_AREA_OFFSET = 992;

extern "C" {
int Img_Clear_SRAM(void);
int Img_Clear_UpdateInfo(void);
}

// ---- update records ----
// A client leaves an update request behind the boot state: a header that marks
// the record area as prepared, the start information (medium and path) and
// the network settings text. Every record starts with a 16-bit sum of its
// bytes from offset 4 on, low byte first; bytes 2 and 3 are 0 and not summed.

inline constexpr std::uint32_t SRAM_UPDATE_HEADER_OFFSET = 992;
inline constexpr std::uint32_t SRAM_START_INFO_OFFSET = 1248;
inline constexpr std::uint32_t SRAM_NETWORK_CONFIG_OFFSET = 2016;

inline constexpr char UPDATE_HEADER_TEXT[] = "Update Program";
inline constexpr std::uint32_t START_INFO_PATH_SIZE = 256;       // 255 characters and a 0 byte
inline constexpr std::uint32_t NETWORK_CONFIG_TEXT_SIZE = 1008;  // 1007 characters and a 0 byte

struct UpdateHeader {
  std::uint16_t checksum;
  std::uint8_t unused[14];
  char text[16];  // "Update Program" and a 0 byte
};

struct StartInfoBlock {
  std::uint16_t checksum;
  std::uint8_t unused1[14];
  std::uint8_t mode;  // 0 network, 1 external SD card, 2 USB storage
  std::uint8_t unused2[15];
  char path[START_INFO_PATH_SIZE];
  std::uint8_t unused3[480];
};

struct NetworkConfigBlock {
  std::uint16_t checksum;
  std::uint8_t unused[14];
  char text[NETWORK_CONFIG_TEXT_SIZE];
};

static_assert(sizeof(UpdateHeader) == 32);
static_assert(offsetof(UpdateHeader, text) == 16);
static_assert(sizeof(StartInfoBlock) == 768);
static_assert(offsetof(StartInfoBlock, mode) == 16);
static_assert(offsetof(StartInfoBlock, path) == 32);
static_assert(sizeof(NetworkConfigBlock) == 1024);
static_assert(offsetof(NetworkConfigBlock, text) == 16);
static_assert(SRAM_UPDATE_HEADER_OFFSET + sizeof(UpdateHeader) <= SRAM_START_INFO_OFFSET);
static_assert(SRAM_START_INFO_OFFSET + sizeof(StartInfoBlock) == SRAM_NETWORK_CONFIG_OFFSET);

extern "C" {
// 0 when the update header is present and intact, else -1.
int Img_SRAM_InitCheck(void);
// Writes the update header.
int Img_SRAM_InitData(void);
// Stores the start mode (its low 8 bits) and a path of at most 255 characters.
int Img_SaveStartInfo(std::int32_t mode, const char* path);
// Loads them; path must hold 256 bytes. Outputs stay unchanged on failure.
int Img_LoadStartInfo(std::int32_t* mode, char* path);
// Stores a network settings text of at most 1007 characters.
int Img_SaveNetworkConfig(const char* text);
// Loads it; text must hold 1008 bytes. The output stays unchanged on failure.
int Img_LoadNetworkConfig(char* text);
}

// ---- storage writer ----
// The images have fixed places on the boot card (512-byte sectors). Boot
// loader, boot data and raw data are kept twice; the root file system is
// partition 1. Each call carries one chunk of an image and its byte offset
// in the image. A chunk with a negative offset or length, or one that would
// run past its image's region, is refused with -1 before anything is written.

struct CardRegion {
  std::int32_t first;    // sector
  std::int32_t sectors;  // room up to the next region
};

inline constexpr CardRegion CARD_BOOTLOADER[2] = {{20, 2048}, {2068, 2048}};
inline constexpr CardRegion CARD_BOOTDATA[2] = {{4116, 12288}, {16404, 12288}};
inline constexpr CardRegion CARD_RAWDATA[2] = {{28692, 256}, {28948, 1792}};
inline constexpr CardRegion CARD_KERNEL = {30740, 32768};
inline constexpr CardRegion CARD_PARTITIONS[3] = {
    {63508, 524288}, {587796, 720896}, {1308692, 655360}};
inline constexpr CardRegion CARD_ROOTFS = CARD_PARTITIONS[0];

inline constexpr std::size_t ERASE_LIST_SIZE = 15;
extern const std::array<std::int32_t, ERASE_LIST_SIZE> ulEraseSector;  // ends with -1
extern const std::array<std::uint8_t, 512> ucSD_PatitionTable;         // master boot record

// Card header in the card's last sector.
inline constexpr std::uint32_t CARD_HEADER_MAGIC = 0x64684453;  // "SDhd"

// CRC-32 over the reflected table, started from 0 instead of all ones, and
// complemented at the end (the card header's checksum).
std::uint32_t Img_Card_Crc32(const std::uint8_t* bytes, std::size_t length);

extern "C" {
int Img_Write_SD_Sector(std::int32_t length, const std::uint8_t* data, std::int32_t offset,
                        std::int32_t base);
// The first-stage loader has no place on this card: always -1.
int Img_Write_Xloader(std::int32_t length, const std::uint8_t* data, std::int32_t offset);
int Img_Write_Bootloader(std::int32_t length, const std::uint8_t* data, std::int32_t offset);
int Img_Write_BootData(std::int32_t length, const std::uint8_t* data, std::int32_t offset);
int Img_Write_RawData(std::int32_t length, const std::uint8_t* data, std::int32_t offset);
// The kernel's first sector is held back: the first chunk (offset 0, at least
// 512 bytes) leaves 0xFF in its place and in the caller's buffer, and the
// call with last set writes the real sector at the very end, so a kernel cut
// short never looks valid.
int Img_Write_Kernel(std::int32_t length, std::uint8_t* data, std::int32_t offset,
                     std::int32_t last);
int Img_Write_RootFs(std::int32_t length, const std::uint8_t* data, std::int32_t offset);
// Blanks the image regions, writes the card header and the partition table,
// then resets the SRAM with a fresh update header and erases NOR sector 3.
int Img_Erase_Storage(void);
}
