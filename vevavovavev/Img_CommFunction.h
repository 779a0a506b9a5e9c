// SRAM clearing and the update records kept behind the boot state.
#pragma once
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
