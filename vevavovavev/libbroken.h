// Boot state kept at the start of the SRAM: the broken flag record and the
// boot information area that one start hands to the next.
#pragma once
#include <cstdint>

// Broken flag values.
enum : std::uint32_t {
  BROKEN_NONE = 0,          // nothing pending
  BROKEN_RECOVERY = 1,      // recovery or network update pending
  BROKEN_LOCAL_UPDATE = 2,  // update from local media pending
  BROKEN_UNCONFIRMED = 3,   // runtime start begun, not confirmed
};

inline constexpr std::uint32_t BROKEN_FLAG_MAGIC = 0xA5A53939;
inline constexpr std::uint32_t BOOT_INFO_SOURCE_SIZE = 300;

struct IfaceEntry {
  std::uint32_t dhcp;      // bit 0: address by DHCP
  std::uint32_t address;   // network byte order, 0 = none
  std::uint32_t netmask;   // network byte order
  std::uint32_t gateway;   // network byte order, 0 = none
  std::uint32_t linkmode;  // 0 auto, 1 100/full, 2 100/half, 3 10/full, 4 10/half
};

struct BootInfoRecord {
  IfaceEntry eth[2];
  std::uint8_t reserved[20];
  std::uint32_t reserved_word1;
  std::uint32_t reserved_word2;
  char source[BOOT_INFO_SOURCE_SIZE];  // install source, 0-terminated
};

struct BrokenFlagRecord {
  std::uint32_t magic;
  std::uint32_t value;
  std::uint32_t reserved;
};

// Boot information area as stored: length and checksum, then the payload.
struct BootInfoArea {
  std::uint32_t length;
  std::uint32_t checksum;
  BootInfoRecord payload;
};

static_assert(sizeof(IfaceEntry) == 20);
static_assert(sizeof(BootInfoRecord) == 368);
static_assert(sizeof(BrokenFlagRecord) == 12);
static_assert(sizeof(BootInfoArea) == 376);

inline constexpr std::uint32_t SRAM_FLAG_OFFSET = 0;
inline constexpr std::uint32_t SRAM_INFO_OFFSET = 12;
inline constexpr std::uint32_t SRAM_BOOT_STATE_SIZE = 388;

extern "C" {
extern const IfaceEntry eth1Info;  // default entry of eth0
extern const IfaceEntry eth2Info;  // default entry of eth1

int Set_BrokenFlag(std::int32_t flag, const BootInfoRecord* record);
int Get_BrokenFlag(std::uint32_t* flag, BootInfoRecord* record);
int Get_BrokenFlag_existed(std::uint32_t* flag, BootInfoRecord* record);

int ReadBrokenFlag(int fd, std::uint32_t* flag);
int ReadInfoArea(int fd, BootInfoRecord* record);  // -2: stored area damaged
int WriteInfoArea(int fd, const BootInfoRecord* record);
int ReadDefaultInfoArea(BootInfoRecord* record);
}

// Pure steps of reading the boot state, open to tests and fuzzing.
// The flag a stored flag record stands for: its value when the magic is
// right and the value known, else BROKEN_NONE.
std::uint32_t broken_flag_of(const BrokenFlagRecord& stored);
// The record of a stored area: 0, or -2 when the area is damaged (a length
// beyond the record, or a wrong checksum).
int info_record_of(const BootInfoArea& stored, BootInfoRecord* record);
// Get_BrokenFlag's result and record after a read that gave read_result
// (0, -2 or -1): a damaged area, or the default stored in host order by an
// old writer, gives the default record.
int settled_record(int read_result, BootInfoRecord* record);
