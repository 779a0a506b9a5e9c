/*
 * Runs the SRAM size query and block transfers after building a ManagerLock from kSramLock, whose
 * three entries forward kSramManagerBlock to the shared manager helpers. The block names the key
 * file and the command that creates it, the SRAM magic, sramif_Init and the address of
 * G_pstSrammgrShm.
 */
#include "sram_manager.h"

#include "Common.h"

using namespace hwkit;

ControlBlock* hwkit::G_pstSrammgrShm = nullptr;

const ManagerBlock hwkit::kSramManagerBlock{"touch /tmp/_SramManager_keyfile",
                                            "/tmp/_SramManager_keyfile", kSramManagerMagic,
                                            sramif_Init, &G_pstSrammgrShm};

int hwkit::_srammgr_Init() { return manager_block_init(kSramManagerBlock); }
bool hwkit::_srammgr_lock() { return manager_block_lock(kSramManagerBlock); }
void hwkit::_srammgr_unlock() { manager_block_unlock(kSramManagerBlock); }

namespace {
constexpr ManagerLockOps kSramLock{_srammgr_Init, _srammgr_lock, _srammgr_unlock};
}

extern "C" int srammgr_ReadSRAMInfo(uint32_t* size) {
  ManagerLock lock(kSramLock);
  return sramif_GetSRAMInfo(size);
}

extern "C" int srammgr_ReadSRAMData(uint32_t offset, void* buffer, int32_t length) {
  // The null check comes before the lock, so a null buffer returns kErrNullPointer without
  // touching it; offset and length are checked further down.
  if (buffer == nullptr) return kErrNullPointer;
  ManagerLock lock(kSramLock);
  return sramif_Read_block(offset, buffer, length);
}

extern "C" int srammgr_WriteSRAMData(uint32_t offset, const void* data, int32_t length) {
  if (data == nullptr) return kErrNullPointer;
  ManagerLock lock(kSramLock);
  return sramif_Write_block(offset, data, length);
}
