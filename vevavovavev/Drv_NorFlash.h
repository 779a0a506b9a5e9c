// The first erase block of the flash partition "/dev/mtd12": a read, and a
// read-erase-write of the whole block.
#pragma once
#include <cstdint>

inline constexpr char NOR_DEVICE[] = "/dev/mtd12";
inline constexpr std::int32_t NOR_BLOCK_SIZE = 65536;

// Results of Drv_NorRead and Drv_NorWrite.
enum : int {
  NOR_OK = 0,
  NOR_ERR_OPEN = -1,   // the device could not be opened
  NOR_ERR_RANGE = -2,  // negative offset or length, past the block, or no data
  NOR_ERR_NOMEM = -3,  // no block buffer
  NOR_ERR_READ = -4,   // the read failed or came back short
  NOR_ERR_ERASE = -5,  // the erase request failed
  NOR_ERR_WRITE = -6,  // the write failed or came back short
};

extern "C" {
int Drv_NorRead(void* buffer, std::int32_t offset, std::int32_t length);
// Merges length bytes at offset into the block: reads all of it, erases it
// and writes all of it back, since NOR can only clear bits without an erase.
int Drv_NorWrite(const void* data, std::int32_t offset, std::int32_t length);
}
