#include "Img_CommFunction.h"

#include <algorithm>
#include <climits>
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
  return Img_SRAM_MEMSET(sram.base + SRAM_UPDATE_AREA_OFFSET, 0,
                         sram.bytes - SRAM_UPDATE_AREA_OFFSET);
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

// ---- storage writer ----

namespace {

constexpr std::int32_t kSector = SD_SECTOR_SIZE;

// A chunk must lie inside its image's region; a region of 0 sectors stands
// for "no region known" (Img_Write_SD_Sector with a caller's base).
bool chunk_fits(std::int32_t length, std::int32_t offset, std::int32_t room_sectors) {
  if (length < 0 || offset < 0) return false;
  if (room_sectors == 0) return true;
  return std::int64_t{offset} + length <= std::int64_t{room_sectors} * kSector;
}

// Read-modify-write of part of one sector.
int write_partial_sector(std::int32_t sector, std::int32_t position, const std::uint8_t* data,
                         std::int32_t length) {
  std::array<std::uint8_t, kSector> bounce{};
  if (Img_SD_READ_SECT(sector, 1, bounce.data()) != 0) return -1;
  std::memcpy(bounce.data() + position, data, static_cast<std::size_t>(length));
  return Img_SD_WRITE_SECT(sector, 1, bounce.data());
}

// The same chunk to every copy of an image; a later copy only after the
// earlier one succeeded.
int write_copies(const CardRegion (&copies)[2], std::int32_t length, const std::uint8_t* data,
                 std::int32_t offset) {
  for (const CardRegion& copy : copies)
    if (!chunk_fits(length, offset, copy.sectors)) return -1;
  for (const CardRegion& copy : copies)
    if (Img_Write_SD_Sector(length, data, offset, copy.first) != 0) return -1;
  return 0;
}

}  // namespace

extern "C" int Img_Write_SD_Sector(std::int32_t length, const std::uint8_t* data,
                                   std::int32_t offset, std::int32_t base) {
  if (!chunk_fits(length, offset, 0) || base < 0) return -1;
  if (length == 0) return 0;
  if (!data || std::int64_t{base} + offset / kSector + (length + kSector - 1) / kSector > INT32_MAX)
    return -1;

  std::int32_t sector = base + offset / kSector;
  const std::int32_t position = offset % kSector;
  if (position != 0) {  // head: the rest of a started sector
    const std::int32_t n = std::min(length, kSector - position);
    if (write_partial_sector(sector, position, data, n) != 0) return -1;
    length -= n;
    if (length == 0) return 0;
    data += n;
    ++sector;
  }
  if (length >= kSector) {  // body: whole sectors straight from the caller's data
    const std::int32_t whole = length / kSector;
    if (Img_SD_WRITE_SECT(sector, whole, data) != 0) return -1;
    length -= whole * kSector;
    if (length == 0) return 0;
    data += whole * kSector;
    sector += whole;
  }
  return write_partial_sector(sector, 0, data, length);  // tail
}

extern "C" int Img_Write_Xloader(std::int32_t, const std::uint8_t*, std::int32_t) { return -1; }

extern "C" int Img_Write_Bootloader(std::int32_t length, const std::uint8_t* data,
                                    std::int32_t offset) {
  return write_copies(CARD_BOOTLOADER, length, data, offset);
}

extern "C" int Img_Write_BootData(std::int32_t length, const std::uint8_t* data,
                                  std::int32_t offset) {
  return write_copies(CARD_BOOTDATA, length, data, offset);
}

extern "C" int Img_Write_RawData(std::int32_t length, const std::uint8_t* data,
                                 std::int32_t offset) {
  return write_copies(CARD_RAWDATA, length, data, offset);
}

extern "C" int Img_Write_RootFs(std::int32_t length, const std::uint8_t* data,
                                std::int32_t offset) {
  if (!chunk_fits(length, offset, CARD_ROOTFS.sectors)) return -1;
  return Img_Write_SD_Sector(length, data, offset, CARD_ROOTFS.first);
}

namespace {

// The kernel's real first sector, kept from its first chunk to its last.
std::array<std::uint8_t, kSector> cHeaderBuf{};
bool g_kernel_header_saved = false;

}  // namespace

extern "C" int Img_Write_Kernel(std::int32_t length, std::uint8_t* data, std::int32_t offset,
                                std::int32_t last) {
  if (!chunk_fits(length, offset, CARD_KERNEL.sectors)) return -1;
  if (offset == 0) {
    if (length < kSector || !data) return -1;  // the first chunk must carry the whole first sector
    std::memcpy(cHeaderBuf.data(), data, kSector);
    std::memset(data, 0xFF, kSector);
    g_kernel_header_saved = true;
  } else if (last && !g_kernel_header_saved) {
    return -1;  // no first sector of this kernel to finish with
  }
  if (Img_Write_SD_Sector(length, data, offset, CARD_KERNEL.first) != 0) return -1;
  if (!last) return 0;
  if (Img_Write_SD_Sector(kSector, cHeaderBuf.data(), 0, CARD_KERNEL.first) != 0) return -1;
  g_kernel_header_saved = false;
  return 0;
}

// ---- card erase ----

namespace {

constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto crc32_tab = make_crc32_table();
static_assert(crc32_tab[1] == 0x77073096 && crc32_tab[255] == 0x2D02EF8D);

constexpr void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A classic master boot record entry: not bootable, Linux, CHS in the
// 255-head, 63-sector form.
struct PartitionEntry {
  std::array<std::uint8_t, 3> chs_first;
  std::array<std::uint8_t, 3> chs_last;
  CardRegion lba;
};
constexpr PartitionEntry kPartitionEntries[3] = {
    {{0xF3, 0x05, 0x03}, {0x96, 0x06, 0x24}, CARD_PARTITIONS[0]},
    {{0x96, 0x07, 0x24}, {0x75, 0x38, 0x51}, CARD_PARTITIONS[1]},
    {{0x75, 0x39, 0x51}, {0x41, 0x1B, 0x7A}, CARD_PARTITIONS[2]},
};

// Real-mode boot code for a PC that is handed the card by mistake: print a
// note through the BIOS and halt.
//   cli; xor ax,ax; mov ss,ax; mov sp,7C00h; sti; mov ds,ax; cld; mov si,msg
//   next: lodsb; test al,al; jz stop; mov ah,0Eh; mov bx,7; int 10h; jmp next
//   stop: hlt; jmp stop
constexpr std::uint8_t kBootCode[] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0x8E, 0xD8, 0xFC, 0xBE, 0x20, 0x7C, 0xAC,
    0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xEB, 0xF2, 0xF4, 0xEB, 0xFD,
};
constexpr char kBootMessage[] = "This card boots a panel, not a computer.\r\n";
static_assert(sizeof kBootCode == 0x20, "the message follows the code at 7C20h");
static_assert(sizeof kBootCode + sizeof kBootMessage == 75, "bytes 75 to 439 stay 0");

constexpr std::array<std::uint8_t, 512> make_partition_table() {
  std::array<std::uint8_t, 512> mbr{};
  std::size_t at = 0;
  for (std::uint8_t b : kBootCode) mbr[at++] = b;
  for (char c : kBootMessage) mbr[at++] = static_cast<std::uint8_t>(c);
  put_le32(&mbr[440], 0x000675DE);  // disk signature
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint8_t* e = &mbr[446 + 16 * i];
    const PartitionEntry& p = kPartitionEntries[i];
    e[0] = 0x00;
    for (std::size_t k = 0; k < 3; ++k) e[1 + k] = p.chs_first[k];
    e[4] = 0x83;
    for (std::size_t k = 0; k < 3; ++k) e[5 + k] = p.chs_last[k];
    put_le32(e + 8, static_cast<std::uint32_t>(p.lba.first));
    put_le32(e + 12, static_cast<std::uint32_t>(p.lba.sectors));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// The last sector the partition table describes; the card header must lie
// behind it.
constexpr std::uint32_t kLastPartitionSector =
    static_cast<std::uint32_t>(CARD_PARTITIONS[2].first + CARD_PARTITIONS[2].sectors - 1);

std::array<std::uint8_t, kSector> make_card_header() {
  std::array<std::uint8_t, kSector> header{};
  put_le32(&header[0], CARD_HEADER_MAGIC);
  put_le32(&header[32], 1);
  put_le32(&header[36], static_cast<std::uint32_t>(CARD_BOOTLOADER[0].first));
  put_le32(&header[40], static_cast<std::uint32_t>(CARD_BOOTLOADER[1].first));
  put_le32(&header[4], Img_Card_Crc32(&header[12], 20));
  return header;
}

int erase_image_regions() {
  std::array<std::uint8_t, kSector> blank;
  blank.fill(0xFF);
  for (std::int32_t sector : ulEraseSector) {
    if (sector == -1) break;
    if (Img_SD_WRITE_SECT(sector, 1, blank.data()) != 0) return -1;
  }
  return 0;
}

// The card's last sector, where its header goes; -1 when the card cannot
// be asked, or is too small for the partitions (the header would land
// inside one) or too large for a signed sector number.
std::int32_t card_header_sector() {
  std::uint32_t sectors = 0;
  if (Img_SD_GET_CARD_INFORMATION(&sectors) != 0) return -1;
  if (sectors <= kLastPartitionSector + 1 || sectors - 1 > INT32_MAX) return -1;
  return static_cast<std::int32_t>(sectors - 1);
}

int write_card_header(std::int32_t last) {
  std::array<std::uint8_t, kSector> scratch{};
  if (Img_SD_READ_SECT(last, 1, scratch.data()) != 0) return -1;
  const auto header = make_card_header();
  return Img_SD_WRITE_SECT(last, 1, header.data());
}

}  // namespace

const std::array<std::int32_t, ERASE_LIST_SIZE> ulEraseSector = {
    20,     2068,   4116,   16404,   28692,   28948,   30740, 63508,
    587796, 587797, 587798, 1636372, 1636373, 1636374, -1,
};
const std::array<std::uint8_t, 512> ucSD_PatitionTable = make_partition_table();

std::uint32_t Img_Card_Crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) crc = crc32_tab[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

extern "C" int Img_Erase_Storage(void) {
  // The size is learnt before the first write: a card that is refused is
  // left exactly as it was.
  const std::int32_t header_sector = card_header_sector();
  if (header_sector < 0) return -1;
  if (erase_image_regions() != 0) return -1;
  if (write_card_header(header_sector) != 0) return -1;
  if (Img_SD_WRITE_SECT(0, 1, ucSD_PatitionTable.data()) != 0) return -1;
  // The SRAM is reset only once the card has been rewritten completely.
  if (Img_Clear_SRAM() != 0 || Img_SRAM_InitData() != 0) return -1;
  return Img_SNOR_ERASE_SECTOR(3) == 0 ? 0 : -1;
}
