#include "Img_CommFunction.h"

#include <cstring>

#include "Img_OS_Wrapper.h"

namespace {

// Bytes of SRAM below the factory area, or -1 when the hardware can't say.
struct UsableSram {
  std::uint32_t base;
  std::uint32_t bytes;
};

int usable_sram(UsableSram* out) {
  std::uint32_t base = 0, size_kib = 0, factory_kib = 0;
  if (Img_SRAM_GET_INFO(&base, &size_kib) != 0) return -1;
  if (Img_SRAM_GET_FCTINFO(size_kib, &factory_kib) != 0) return -1;
  if (factory_kib > size_kib) return -1;
  *out = {base, (size_kib - factory_kib) * 1024};
  return 0;
}

}  // namespace

extern "C" int Img_Clear_SRAM(void) {
  UsableSram sram{};
  if (usable_sram(&sram) != 0) return -1;
  return Img_SRAM_MEMSET(sram.base, 0, sram.bytes);
}

extern "C" int Img_Clear_UpdateInfo(void) {
  UsableSram sram{};
  if (usable_sram(&sram) != 0) return -1;
  // The broken flag and the boot information area below stay.
  if (sram.bytes <= SRAM_UPDATE_AREA_OFFSET) return -1;
  return Img_SRAM_MEMSET(sram.base + SRAM_UPDATE_AREA_OFFSET, 0, sram.bytes - SRAM_UPDATE_AREA_OFFSET);
}

// ---- update records ----

namespace {

static_assert(SRAM_UPDATE_HEADER_OFFSET == SRAM_UPDATE_AREA_OFFSET,
              "the header is the first thing Img_Clear_UpdateInfo removes");

// 16-bit sum of every byte from offset 4 to the end of the record.
template <typename Record>
std::uint16_t record_checksum(const Record& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  std::uint16_t sum = 0;
  for (std::size_t i = 4; i < sizeof record; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return sum;
}

template <typename Record>
bool checksum_matches(const Record& record) {
  return record.checksum == record_checksum(record);
}

template <typename Record>
int write_record(std::uint32_t offset, Record& record) {
  record.checksum = record_checksum(record);
  std::uint32_t base = 0;
  if (Img_SRAM_GET_INFO(&base, nullptr) != 0) return -1;
  return Img_SRAM_WRITE_BLOCK(base + offset, &record, sizeof record);
}

// Reads a record and accepts it only with a matching checksum.
template <typename Record>
int read_record(std::uint32_t offset, Record* record) {
  std::uint32_t base = 0;
  if (Img_SRAM_GET_INFO(&base, nullptr) != 0) return -1;
  if (Img_SRAM_READ_BLOCK(base + offset, record, sizeof *record) != 0) return -1;
  return checksum_matches(*record) ? 0 : -1;
}

// Puts a caller's text into a field with its 0 byte; -1 when it does not fit.
int store_text(char* field, std::size_t field_size, const char* text) {
  if (!text) return -1;
  const std::size_t length = strnlen(text, field_size);
  if (length + 1 > field_size) return -1;
  std::memcpy(field, text, length + 1);
  return 0;
}

// Copies a stored text out of its field. Another writer may have left it
// without a 0 byte; it is then cut at the field's end, so the copy never
// exceeds the field size including the 0 byte the reader gets.
void load_text(char* out, const char* field, std::size_t field_size) {
  const std::size_t length = strnlen(field, field_size - 1);
  std::memcpy(out, field, length);
  out[length] = '\0';
}

}  // namespace

extern "C" int Img_SRAM_InitData(void) {
  UpdateHeader header{};
  std::memcpy(header.text, UPDATE_HEADER_TEXT, sizeof UPDATE_HEADER_TEXT);
  return write_record(SRAM_UPDATE_HEADER_OFFSET, header);
}

extern "C" int Img_SRAM_InitCheck(void) {
  UpdateHeader header{};
  if (read_record(SRAM_UPDATE_HEADER_OFFSET, &header) != 0) return -1;
  // Compared with its 0 byte, so this never reads past the field.
  return std::memcmp(header.text, UPDATE_HEADER_TEXT, sizeof UPDATE_HEADER_TEXT) == 0 ? 0 : -1;
}

extern "C" int Img_SaveStartInfo(std::int32_t mode, const char* path) {
  StartInfoBlock block{};
  block.mode = static_cast<std::uint8_t>(mode);
  if (store_text(block.path, sizeof block.path, path) != 0) return -1;
  return write_record(SRAM_START_INFO_OFFSET, block);
}

extern "C" int Img_LoadStartInfo(std::int32_t* mode, char* path) {
  if (!mode || !path) return -1;
  if (Img_SRAM_InitCheck() != 0) return -1;
  StartInfoBlock block{};
  if (read_record(SRAM_START_INFO_OFFSET, &block) != 0) return -1;
  *mode = block.mode;
  load_text(path, block.path, sizeof block.path);
  return 0;
}

extern "C" int Img_SaveNetworkConfig(const char* text) {
  NetworkConfigBlock block{};
  if (store_text(block.text, sizeof block.text, text) != 0) return -1;
  return write_record(SRAM_NETWORK_CONFIG_OFFSET, block);
}

extern "C" int Img_LoadNetworkConfig(char* text) {
  if (!text) return -1;
  if (Img_SRAM_InitCheck() != 0) return -1;
  NetworkConfigBlock block{};
  if (read_record(SRAM_NETWORK_CONFIG_OFFSET, &block) != 0) return -1;
  load_text(text, block.text, sizeof block.text);
  return 0;
}
