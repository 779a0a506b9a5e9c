// EEPROM manager: every operation serialised across processes by a robust
// process-shared mutex in a 36-byte System V shared memory block, and the
// touch calibration kept as two CRC-protected copies with write counters.
//
// The control block and its lock are shared with the SRAM manager, which
// uses the same procedure with its own key file and magic.
#ifndef HWKIT_E2P_MANAGER_H
#define HWKIT_E2P_MANAGER_H

#include <libhwkit.h>

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace hwkit {

// ---------------------------------------------------------- control block

// Laid out as the panel's 32-bit threads library has it: 36 bytes in all.
struct ControlBlock {
  uint32_t magic;  // the manager's magic once usable; anything else: not initialised
  uint32_t ready;  // 1 once initialised
  pthread_mutexattr_t attr;
  pthread_mutex_t mutex;
};
static_assert(offsetof(ControlBlock, attr) == 8);
#if defined(__arm__)
static_assert(offsetof(ControlBlock, mutex) == 12 && sizeof(ControlBlock) == 36,
              "the block is 36 bytes on the panel");
#endif

// What tells one manager's block from the other's.
struct ManagerBlock {
  const char* touch_command;  // creates the key file for ftok
  const char* key_file;
  uint32_t magic;
  int (*load_module)();     // run once, by the process that initialises the block
  ControlBlock** attached;  // the process's G_ pointer
};

inline constexpr int kProjectId = 111;
inline constexpr int kErrNoSegment = -1;
inline constexpr int kErrAttach = -2;

// Attaches the block once per process and makes sure it is initialised:
// 0, kErrNoSegment or kErrAttach.
int manager_block_init(const ManagerBlock& m);
// True when the mutex is now held (also after taking over from a dead holder).
bool manager_block_lock(const ManagerBlock& m);
void manager_block_unlock(const ManagerBlock& m);

// A manager's own entry points for the three steps.
struct ManagerLockOps {
  int (*init)();
  bool (*lock)();
  void (*unlock)();
};

// The lock discipline of every manager operation: init and lock on entry,
// init and unlock on exit; without a block the operation runs unlocked.
class ManagerLock {
 public:
  explicit ManagerLock(const ManagerLockOps& ops);
  ~ManagerLock();
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  const ManagerLockOps& ops_;
  bool held_ = false;
};

// ------------------------------------------------------ touch-data record

inline constexpr uint32_t kE2pManagerMagic = 0x20190326;
inline constexpr uint32_t kTouchMagic = 0x33557799;
inline constexpr uint32_t kCopyA = 2048;
inline constexpr uint32_t kCopyB = 3072;
inline constexpr int kRecordSize = 128;
inline constexpr int kPayloadSize = 112;
inline constexpr int kOffMagic = 0, kOffBrand = 4, kOffLength = 8, kOffCrc = 10, kOffVersion = 12,
                     kOffReserved = 13, kOffCounter = 14, kOffPayload = 16;
static_assert(kOffPayload + kPayloadSize == kRecordSize);

extern ControlBlock* G_pste2pmgrShm;
extern const ManagerBlock kE2pManagerBlock;

int _e2pmgr_Init();
bool _e2pmgr_lock();
void _e2pmgr_unlock();
int _e2pmgr_Check_info(const unsigned char* record, int length, uint16_t* counter);
int _e2pmgr_Read_2info_and_compare(unsigned char* a, unsigned char* b);
int _e2pmgr_Read_1Copyinfo(unsigned char* record);

// Which copy is current when both are usable: 0 for A, 1 for B. A counter
// of 0 is newer than 0xFFFF (wrapped); equal counters pick A.
constexpr int newer_copy(uint16_t ca, uint16_t cb) noexcept {
  if (ca == 0xFFFF) return cb == 0 ? 1 : 0;
  if (ca == 0) return (cb == 0 || cb == 0xFFFF) ? 0 : 1;
  return cb <= ca ? 0 : 1;
}

// Builds the record for payload over base (the current copy, or zeros).
void build_touch_record(unsigned char* record, const void* payload, int brand);

}  // namespace hwkit

#endif
