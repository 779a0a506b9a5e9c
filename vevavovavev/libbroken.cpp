#include "libbroken.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>

#include "Img_OS_Wrapper.h"

namespace {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  // Network byte order as inet_addr gives it on a little-endian CPU.
  return a | b << 8 | c << 16 | d << 24;
}

int read_block(int fd, std::uint32_t offset, void* buf, std::uint32_t len) {
  SramBlockReq req{offset, buf, len};
  return ioctl(fd, SRAM_IOC_READ_BLOCK, &req) < 0 ? -1 : 0;
}

int write_block(int fd, std::uint32_t offset, const void* buf, std::uint32_t len) {
  SramBlockReq req{offset, const_cast<void*>(buf), len};
  return ioctl(fd, SRAM_IOC_WRITE_BLOCK, &req) < 0 ? -1 : 0;
}

int fill_zero(int fd, std::uint32_t offset, std::uint32_t len) {
  SramFillReq req{offset, 0, {0, 0, 0}, len};
  return ioctl(fd, SRAM_IOC_MEMSET, &req) < 0 ? -1 : 0;
}

std::uint32_t word_sum(const void* payload, std::uint32_t words) {
  std::uint32_t sum = 0;
  const auto* bytes = static_cast<const unsigned char*>(payload);
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint32_t w;
    std::memcpy(&w, bytes + 4 * i, 4);
    sum += w;
  }
  return sum;
}

constexpr std::uint32_t kFixedPartSize = offsetof(BootInfoRecord, source);
static_assert(kFixedPartSize == 68);

// The stored form, and the in-memory form, of the record: fixed part as it
// is, install source by a bounded copy padded with 0 bytes.
void copy_record(BootInfoRecord* to, const BootInfoRecord* from) {
  std::memcpy(to, from, kFixedPartSize);
  std::strncpy(to->source, from->source, sizeof to->source);
}

// A stored install source always ends with a 0 byte: a text that would not
// is refused rather than cut, so no shortened path is ever started.
bool source_fits(const BootInfoRecord* record) {
  return std::memchr(record->source, 0, sizeof record->source) != nullptr;
}

// Host-order form of eth1Info's words, as an old writer stored them.
bool is_reversed_default(const IfaceEntry& e) {
  return e.address == 0xC0A80150 && e.netmask == 0xFFFFFF00 && e.gateway == 0xC0A80101 &&
         e.linkmode == 0;
}

}  // namespace

namespace {

// Reads the flag and, only for a pending update, the stored area (the record
// is zero otherwise). -1: a read failed; else ReadInfoArea's 0 or -2.
int read_boot_state(std::uint32_t* flag, BootInfoRecord* record) {
  UniqueFd fd(open(SRAM_DEVICE, O_RDWR));
  if (!fd.valid()) return -1;
  if (ReadBrokenFlag(fd.get(), flag) != 0) return -1;
  if (!record) return 0;
  std::memset(record, 0, sizeof *record);
  if (*flag != BROKEN_RECOVERY && *flag != BROKEN_LOCAL_UPDATE) return 0;
  return ReadInfoArea(fd.get(), record);
}

}  // namespace

extern "C" {

const IfaceEntry eth1Info = {0, ip(192, 168, 1, 80), ip(255, 255, 255, 0), ip(192, 168, 1, 1), 0};
const IfaceEntry eth2Info = {0, ip(192, 168, 2, 80), ip(255, 255, 255, 0), ip(192, 168, 2, 1), 0};

int ReadBrokenFlag(int fd, std::uint32_t* flag) {
  if (!flag) return -1;
  BrokenFlagRecord rec{};
  if (read_block(fd, SRAM_FLAG_OFFSET, &rec, sizeof rec) != 0) return -1;
  *flag = broken_flag_of(rec);
  return 0;
}

int ReadInfoArea(int fd, BootInfoRecord* record) {
  if (!record) return -1;
  BootInfoArea area{};
  if (read_block(fd, SRAM_INFO_OFFSET, &area, sizeof area) != 0) return -1;
  return info_record_of(area, record);
}

int WriteInfoArea(int fd, const BootInfoRecord* record) {
  if (!record || !source_fits(record)) return -1;
  BootInfoArea area{};
  copy_record(&area.payload, record);
  area.length = sizeof(BootInfoRecord);
  area.checksum = word_sum(&area.payload, sizeof(BootInfoRecord) / 4);
  return write_block(fd, SRAM_INFO_OFFSET, &area, sizeof area);
}

int ReadDefaultInfoArea(BootInfoRecord* record) {
  if (!record) return -1;
  std::memset(record, 0, sizeof *record);
  record->eth[0] = eth1Info;
  record->eth[1] = eth2Info;
  return 0;
}

int Set_BrokenFlag(std::int32_t flag, const BootInfoRecord* record) {
  if (record && !source_fits(record)) return -1;
  UniqueFd fd(open(SRAM_DEVICE, O_RDWR));
  if (!fd.valid()) return -1;
  // Clear first and write the flag record last: a cut in between leaves the
  // magic 0, which reads as "nothing pending".
  if (record) {
    if (fill_zero(fd.get(), SRAM_FLAG_OFFSET, SRAM_BOOT_STATE_SIZE) != 0) return -1;
    if (WriteInfoArea(fd.get(), record) != 0) return -1;
  } else {
    if (fill_zero(fd.get(), SRAM_FLAG_OFFSET, sizeof(BrokenFlagRecord)) != 0) return -1;
  }
  const BrokenFlagRecord rec{BROKEN_FLAG_MAGIC, static_cast<std::uint32_t>(flag), 0};
  return write_block(fd.get(), SRAM_FLAG_OFFSET, &rec, sizeof rec);
}

int Get_BrokenFlag(std::uint32_t* flag, BootInfoRecord* record) {
  return settled_record(read_boot_state(flag, record), record);
}

int Get_BrokenFlag_existed(std::uint32_t* flag, BootInfoRecord* record) {
  switch (read_boot_state(flag, record)) {
    case -2:
      *flag = BROKEN_NONE;
      std::memset(record, 0, sizeof *record);
      return 0;
    case 0:
      return 0;
    default:
      return -1;
  }
}

}  // extern "C"

std::uint32_t broken_flag_of(const BrokenFlagRecord& stored) {
  const bool valid = stored.magic == BROKEN_FLAG_MAGIC && stored.value <= BROKEN_UNCONFIRMED;
  return valid ? stored.value : BROKEN_NONE;
}

int info_record_of(const BootInfoArea& stored, BootInfoRecord* record) {
  if (stored.length > sizeof(BootInfoRecord)) return -2;
  if (word_sum(&stored.payload, stored.length / 4) != stored.checksum) return -2;
  copy_record(record, &stored.payload);
  return 0;
}

int settled_record(int read_result, BootInfoRecord* record) {
  switch (read_result) {
    case -2:
      return ReadDefaultInfoArea(record);
    case 0:
      if (record && is_reversed_default(record->eth[0])) ReadDefaultInfoArea(record);
      return 0;
    default:
      return -1;
  }
}
