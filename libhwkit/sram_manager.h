// SRAM manager: the size query and block transfers under a cross-process
// lock, in a control block of the EEPROM manager's form with its own key
// file and magic.
#ifndef HWKIT_SRAM_MANAGER_H
#define HWKIT_SRAM_MANAGER_H

#include "e2p_manager.h"

namespace hwkit {

inline constexpr uint32_t kSramManagerMagic = 0x20181019;

extern ControlBlock* G_pstSrammgrShm;
extern const ManagerBlock kSramManagerBlock;

int _srammgr_Init();
bool _srammgr_lock();
void _srammgr_unlock();

}  // namespace hwkit

#endif
