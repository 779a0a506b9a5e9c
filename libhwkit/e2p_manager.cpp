/*
 * Serialises EEPROM access across processes through a shared-memory control block that holds a
 * process-shared mutex, and keeps the touch calibration in two checked copies. The first call in a
 * process attaches the segment and publishes it in a process-wide pointer; under an exclusive lock
 * on the key file the mutex is built and the EEPROM module loaded once per block, marked done by a
 * magic value. ManagerLock wraps each extern "C" operation in that mutex. Touch reads take the
 * usable copy, and touch writes rebuild the current record with a counter one higher and write it
 * over the other copy.
 */
#include "e2p_manager.h"

#include "Common.h"
#include "crc16.h"
#include "e2p_interface.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace hwkit;

// ---------------------------------------------------------- control block

namespace {

// The process-wide attachment pointer is accessed atomically, so threads racing through
// attach_block agree on one published block.
std::atomic_ref<ControlBlock*> attached_slot(const ManagerBlock& m) {
  return std::atomic_ref<ControlBlock*>(*m.attached);
}

// magic is loaded and stored atomically because other processes sharing the segment test it
// without holding the mutex.
std::atomic_ref<uint32_t> magic_of(ControlBlock& b) { return std::atomic_ref<uint32_t>(b.magic); }

// Creates (or finds) the segment and attaches it; a thread that loses the
// race to publish its attachment detaches it again.
int attach_block(const ManagerBlock& m, ControlBlock*& block) {
  (void)system(m.touch_command);
  // The touch command before this makes the key file exist, as ftok needs; its exit status is
  // ignored, and a missing file shows up here as kErrNoSegment.
  const key_t key = ftok(m.key_file, kProjectId);
  if (key == -1) return kErrNoSegment;
  // Every process derives the same key from the file and so shares one segment; a newly created
  // segment is zero-filled and shows no magic until initialised.
  const int id = shmget(key, sizeof(ControlBlock), IPC_CREAT | 0666);
  if (id < 0) return kErrNoSegment;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return kErrAttach;
  ControlBlock* mine = static_cast<ControlBlock*>(address);
  ControlBlock* earlier = nullptr;
  // When another thread published first, compare_exchange_strong loads that block into earlier,
  // and this thread uses it after detaching its own attachment.
  if (attached_slot(m).compare_exchange_strong(earlier, mine)) {
    block = mine;
  } else {
    shmdt(address);
    block = earlier;
  }
  return kOk;
}

// A robust mutex lets the next locker take over from a holder that died.
// Without robust futexes (user-mode emulators lack them) it stays a plain
// process-shared mutex.
void make_mutex(ControlBlock& b) {
  pthread_mutexattr_init(&b.attr);
  pthread_mutexattr_setpshared(&b.attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&b.attr, PTHREAD_MUTEX_ROBUST);
  // Robust initialisation fails where robust futexes are missing; the attribute is then switched
  // to stalled and the mutex initialised again.
  if (pthread_mutex_init(&b.mutex, &b.attr) == 0) return;
  pthread_mutexattr_setrobust(&b.attr, PTHREAD_MUTEX_STALLED);
  pthread_mutex_init(&b.mutex, &b.attr);
}

// Initialisers are serialised by an exclusive lock on the key file, which
// the kernel drops when its holder dies. The magic is written last, so a
// block is used only once it is whole; an initialiser that dies half-way
// leaves no magic, and the next process to take the file lock starts over.
// A block that shows the magic is never touched again.
int initialise_once(const ManagerBlock& m, ControlBlock& b) {
  UniqueFd key(open(m.key_file, O_RDONLY | O_CLOEXEC));
  if (!key.valid()) return kErrNoSegment;
  // flock is retried when a signal interrupts the wait; any other error gives up.
  while (flock(key.get(), LOCK_EX) != 0)
    if (errno != EINTR) return kErrNoSegment;
  // Checked again under the file lock, so a process that waited behind the initialiser finds the
  // magic and leaves the block alone.
  if (magic_of(b).load(std::memory_order_acquire) == m.magic) return kOk;
  std::atomic_ref<uint32_t>(b.ready).store(0, std::memory_order_relaxed);
  // Zeroes attr and every field after it, clearing what a dead initialiser may have left, before
  // the mutex is built anew.
  std::memset(&b.attr, 0, sizeof b - offsetof(ControlBlock, attr));
  make_mutex(b);
  (void)m.load_module();
  // ready is set whether or not loading the module succeeded.
  std::atomic_ref<uint32_t>(b.ready).store(1, std::memory_order_relaxed);
  // This release store pairs with the acquire loads of the magic, so a process that sees the magic
  // also sees the mutex written above.
  magic_of(b).store(m.magic, std::memory_order_release);
  return kOk;  // the file lock goes with the descriptor
}

}  // namespace

int hwkit::manager_block_init(const ManagerBlock& m) {
  // Fast path: once attached and initialised, a call costs two atomic loads and no system call.
  ControlBlock* block = attached_slot(m).load(std::memory_order_acquire);
  if (block == nullptr) {
    const int rc = attach_block(m, block);
    if (rc != kOk) return rc;
  }
  if (magic_of(*block).load(std::memory_order_acquire) == m.magic) return kOk;
  return initialise_once(m, *block);
}

// Returns false when this process never attached a block, so ManagerLock records that nothing is
// held.
bool hwkit::manager_block_lock(const ManagerBlock& m) {
  ControlBlock* block = attached_slot(m).load(std::memory_order_acquire);
  if (block == nullptr) return false;
  const int rc = pthread_mutex_lock(&block->mutex);
  // The previous holder died inside its operation. Each device request is
  // whole or not done, and the touch data survives a cut write, so what it
  // left is consistent.
  if (rc == EOWNERDEAD) return pthread_mutex_consistent(&block->mutex) == 0;
  // Any other error from pthread_mutex_lock, ENOTRECOVERABLE included, counts as not held.
  return rc == 0;
}

void hwkit::manager_block_unlock(const ManagerBlock& m) {
  ControlBlock* block = attached_slot(m).load(std::memory_order_acquire);
  if (block != nullptr) pthread_mutex_unlock(&block->mutex);
}

// Locks only when initialisation succeeds; held_ keeps the outcome so the destructor releases only
// a lock that was taken, while the guarded call runs either way.
ManagerLock::ManagerLock(const ManagerLockOps& ops) : ops_(ops) {
  if (ops_.init() == kOk) held_ = ops_.lock();
}

// init is called again only to learn whether the block exists; once the magic is set it returns
// kOk at once.
ManagerLock::~ManagerLock() {
  if (ops_.init() == kOk && held_) ops_.unlock();
}

// ----------------------------------------------------------- the manager

ControlBlock* hwkit::G_pste2pmgrShm = nullptr;

// Binds the shared-block machinery to the EEPROM: its key file and touch command, its magic,
// e2pif_Init as the module loader, and G_pste2pmgrShm as this process's attachment.
const ManagerBlock hwkit::kE2pManagerBlock{"touch /tmp/_e2pManager_keyfile",
                                           "/tmp/_e2pManager_keyfile", kE2pManagerMagic, e2pif_Init,
                                           &G_pste2pmgrShm};

int hwkit::_e2pmgr_Init() { return manager_block_init(kE2pManagerBlock); }
bool hwkit::_e2pmgr_lock() { return manager_block_lock(kE2pManagerBlock); }
void hwkit::_e2pmgr_unlock() { manager_block_unlock(kE2pManagerBlock); }

namespace {

constexpr ManagerLockOps kE2pLock{_e2pmgr_Init, _e2pmgr_lock, _e2pmgr_unlock};

// Record fields are little-endian, so bytes 34 12 read as 0x1234.
uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put_u16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

using Record = panel::UniquePtr<unsigned char, &std::free>;
// calloc gives a zero-filled record, so a copy that fails to read is judged from zeros; null when
// allocation fails.
Record new_record() { return Record(static_cast<unsigned char*>(std::calloc(1, kRecordSize))); }

}  // namespace

// Fields are checked in the order magic, stored length, CRC, version; the first mismatch decides
// the result, and counter is written only when all of them pass.
int hwkit::_e2pmgr_Check_info(const unsigned char* record, int length, uint16_t* counter) {
  if (record == nullptr || counter == nullptr) {
    printf("xl.%d %s() : Parameter Error. \r\n", __LINE__, __func__);
    return kErrNullPointer;
  }
  if (length == 0) {
    printf("xl.%d %s() : Length(%ld) Error. \r\n", __LINE__, __func__, static_cast<long>(length));
    return kErrRange;
  }
  const uint32_t magic = get_u32(record + kOffMagic);
  if (magic != kTouchMagic) {
    printf("xl.%d %s() : Header Magic ID(0x%x) Error, Expect MagicID(0x%x) \r\n", __LINE__,
           __func__, magic, kTouchMagic);
    return kErrRecordMagic;
  }
  const uint16_t stored_length = get_u16(record + kOffLength);
  if (stored_length != length) {
    printf("xl.%d %s() : Header length(0x%lx) Error, Expect length(0x%lx) \r\n", __LINE__, __func__,
           static_cast<unsigned long>(stored_length), static_cast<unsigned long>(length));
    return kErrRange;
  }
  const uint16_t stored_crc = get_u16(record + kOffCrc);
  // The CRC covers only the length payload bytes, not the header, as build_touch_record computes
  // it.
  const uint16_t crc = crc16_ccitt(0, record + kOffPayload, length);
  if (stored_crc != crc) {
    printf("xl.%d %s() : Header CRC(0x%x) Error, Expect CRC(0x%x) \r\n", __LINE__, __func__,
           stored_crc, crc);
    return kErrRecordCrc;
  }
  if (record[kOffVersion] != 1) {
    printf("xl.%d %s() : Header Version(0x%x) Error, Expect Version(0x%x) \r\n", __LINE__, __func__,
           record[kOffVersion], 1);
    return kErrRecordVersion;
  }
  *counter = get_u16(record + kOffCounter);
  return kOk;
}

int hwkit::_e2pmgr_Read_2info_and_compare(unsigned char* a, unsigned char* b) {
  if (a == nullptr || b == nullptr) return kErrHexOrUnusable;
  // Both copies are always read, so one failed read still leaves the other to be judged.
  const bool read_a = e2pif_Read_data(kCopyA, a, kRecordSize) == kOk;
  const bool read_b = e2pif_Read_data(kCopyB, b, kRecordSize) == kOk;
  // Returns 0 for copy A, 1 for copy B and -1 when neither is usable; when both pass their checks
  // newer_copy chooses from the two counters.
  if (!read_a && !read_b) return -1;
  uint16_t ca = 0;
  uint16_t cb = 0;
  const bool usable_a = read_a && _e2pmgr_Check_info(a, kPayloadSize, &ca) == kOk;
  const bool usable_b = read_b && _e2pmgr_Check_info(b, kPayloadSize, &cb) == kOk;
  if (usable_a && usable_b) return newer_copy(ca, cb);
  if (usable_a) return 0;
  if (usable_b) return 1;
  return -1;
}

// Overwrites the payload and header in place but keeps the counter already in record and adds one
// to it, 0xFFFF wrapping to 0, so a zeroed record gets counter 1.
void hwkit::build_touch_record(unsigned char* record, const void* payload, int brand) {
  std::memcpy(record + kOffPayload, payload, kPayloadSize);
  put_u32(record + kOffMagic, kTouchMagic);
  // Only the low byte of brand is compared: 4 and 260 both pick the first four-character tag.
  std::memcpy(record + kOffBrand, static_cast<uint8_t>(brand) == 4 ? "ZEMA" : "KORB", 4);
  put_u16(record + kOffLength, kPayloadSize);
  // The CRC is computed after the payload copy, so it covers the new data.
  put_u16(record + kOffCrc, crc16_ccitt(0, record + kOffPayload, kPayloadSize));
  record[kOffVersion] = 1;
  record[kOffReserved] = 0;
  put_u16(record + kOffCounter, static_cast<uint16_t>(get_u16(record + kOffCounter) + 1));
}

extern "C" int e2pmgr_ReadE2PInfo(uint32_t* chip_size, void* info) {
  // The lock spans just this one device request and is released on return.
  ManagerLock lock(kE2pLock);
  return e2pif_ReadE2PInfo(chip_size, info);
}

extern "C" int e2pmgr_ReadE2PData(uint32_t offset, void* buffer, int32_t size) {
  // A null buffer is refused before the shared block is touched.
  if (buffer == nullptr) return kErrNullPointer;
  ManagerLock lock(kE2pLock);
  return e2pif_Read_data(offset, buffer, size);
}

extern "C" int e2pmgr_WriteE2PData(uint32_t offset, const void* data, int32_t size) {
  if (data == nullptr) return kErrNullPointer;
  ManagerLock lock(kE2pLock);
  return e2pif_Write_data(offset, data, size);
}

extern "C" int e2pmgr_Read_Touch_data(void* calib) {
  if (calib == nullptr) return kErrNullPointer;
  ManagerLock lock(kE2pLock);
  const Record a = new_record();
  const Record b = new_record();
  if (!a || !b) return kErrHexOrUnusable;
  // The payload of the chosen copy goes to calib; with no usable copy calib is left untouched.
  switch (_e2pmgr_Read_2info_and_compare(a.get(), b.get())) {
    case 0:
      std::memcpy(calib, a.get() + kOffPayload, kPayloadSize);
      return kOk;
    case 1:
      std::memcpy(calib, b.get() + kOffPayload, kPayloadSize);
      return kOk;
    default:
      return kErrHexOrUnusable;
  }
}

extern "C" int e2pmgr_Write_Touch_data(const void* calib) {
  if (calib == nullptr) return kErrNullPointer;
  ManagerLock lock(kE2pLock);
  const Record a = new_record();
  const Record b = new_record();
  if (!a || !b) return kErrHexOrUnusable;
  // The new record always replaces the copy that is not current, so a cut
  // write leaves the current one whole.
  unsigned char* record = nullptr;
  // target names where the new record goes, which is always the copy other than the one chosen as
  // current.
  uint32_t target = kCopyA;
  switch (_e2pmgr_Read_2info_and_compare(a.get(), b.get())) {
    case 0:
      record = a.get();
      target = kCopyB;
      break;
    case 1:
      record = b.get();
      target = kCopyA;
      break;
    // With no usable copy the record is built from zeros and goes to copy A, its counter starting
    // at 1.
    default:
      record = a.get();
      std::memset(record, 0, kRecordSize);
      target = kCopyA;
      break;
  }
  // The current copy's buffer is reused, so the new counter is the current one plus one.
  build_touch_record(record, calib, vDrvHWINFO_Getbrand());
  return e2pif_Write_data(target, record, kRecordSize);
}

int hwkit::_e2pmgr_Read_1Copyinfo(unsigned char* record) {
  // Only copy B is read and checked, and its counter is discarded.
  if (e2pif_Read_data(kCopyB, record, kRecordSize) != kOk) {
    printf("xl.%d %s() : Read Failed. \r\n", __LINE__, __func__);
    return kErrHexOrUnusable;
  }
  uint16_t counter = 0;
  if (_e2pmgr_Check_info(record, kPayloadSize, &counter) != kOk) {
    printf("xl.%d %s() : Parameter Check Error. \r\n", __LINE__, __func__);
    return kErrHexOrUnusable;
  }
  return kOk;
}

extern "C" int e2pmgr_Read_Touch_data_FromFCT(void* calib) {
  if (calib == nullptr) return kErrNullPointer;
  ManagerLock lock(kE2pLock);
  const Record record = new_record();
  if (!record) return kErrHexOrUnusable;
  const int rc = _e2pmgr_Read_1Copyinfo(record.get());
  // calib is written only when the copy checks out.
  if (rc == kOk) std::memcpy(calib, record.get() + kOffPayload, kPayloadSize);
  return rc;
}
