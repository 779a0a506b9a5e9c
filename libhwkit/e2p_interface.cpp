/*
 * Wraps the EEPROM driver's requests: loading its module, asking for chip size and information,
 * and reading or writing byte ranges. Each request opens the device read-write and closes it on
 * return, and every transfer range is checked against the chip before the device is opened.
 */
#include "e2p_interface.h"

#include "Common.h"

#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/wait.h>

using namespace hwkit;

extern "C" int e2pif_Init(void) {
  const int status = system("modprobe tessel_eeprom");
  // system returns a wait status whose second byte is the exit code of a normal exit; a failed
  // system call returns -1, which gives 0xFF there and so kErrDevice.
  return ((status >> 8) & 0xFF) == 0 ? kOk : kErrDevice;
}

extern "C" int e2pif_ReadE2PInfo(uint32_t* chip_size, void* info) {
  UniqueFd fd = open_device(kE2pDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() : Open E2P Device Error. \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  int result = 0;
  // A null chip_size skips the size request; with both pointers null the call only shows that the
  // device opens, and returns 0.
  if (chip_size != nullptr && ioctl(fd.get(), kReqE2pChipSize, chip_size) < 0) {
    printf("xl.%d %s() :Failed for Get Chip Size \r\n", __LINE__, __func__);
    return kErrIoctl;
  }
  // The information record is the driver's; its result is passed on as is.
  if (info != nullptr) result = ioctl(fd.get(), kReqE2pInfo, info);
  return result;
}

extern "C" int e2pif_Read_data(uint32_t offset, void* buffer, int32_t size) {
  // Each request is logged before any check, so refused ones appear as well.
  printf("xl.%d %s() :ulOffset=0x%08lx,  lSize=%ld \r\n", __LINE__, __func__,
         static_cast<unsigned long>(offset), static_cast<long>(size));
  if (buffer == nullptr) {
    printf("xl.%d %s() : Address Parameter Error", __LINE__, __func__);
    return kErrNullPointer;
  }
  // Offset 0x7FF0 with size 0x20 ends at 0x8010, past the 0x8000-byte chip, and is refused; a size
  // of zero or less is refused too.
  if (!e2p_range_ok(offset, size)) {
    printf("xl.%d %s() : Parameter Error:  offset(0x%lx), size(0x%lx) \r\n", __LINE__, __func__,
           static_cast<unsigned long>(offset), static_cast<unsigned long>(size));
    return kErrArgument;
  }
  UniqueFd fd = open_device(kE2pDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() : Open E2P Device Error. \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  // The request passes the address of this record, and the buffer and size travel inside it.
  E2pTransfer transfer{offset, buffer, size};
  if (ioctl(fd.get(), kReqE2pRead, &transfer) < 0) {
    printf("xl.%d %s() : Read EEPROM \r\n", __LINE__, __func__);
    return kErrIoctl;
  }
  return kOk;
}

// Mirrors e2pif_Read_data: the same log line, the same checks in the same order, then one write
// request.
extern "C" int e2pif_Write_data(uint32_t offset, const void* data, int32_t size) {
  printf("xl.%d %s() :ulOffset=0x%08lx,  lSize=%ld \r\n", __LINE__, __func__,
         static_cast<unsigned long>(offset), static_cast<long>(size));
  if (data == nullptr) {
    printf("xl.%d %s() : Address Parameter Error", __LINE__, __func__);
    return kErrNullPointer;
  }
  if (!e2p_range_ok(offset, size)) {
    printf("xl.%d %s() : Parameter Error:  offset(0x%lx), size(0x%lx) \r\n", __LINE__, __func__,
           static_cast<unsigned long>(offset), static_cast<unsigned long>(size));
    return kErrArgument;
  }
  UniqueFd fd = open_device(kE2pDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() : Open E2P Device Error. \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  // The driver only reads the buffer of a write request.
  E2pTransfer transfer{offset, const_cast<void*>(data), size};
  if (ioctl(fd.get(), kReqE2pWrite, &transfer) < 0) {
    printf("xl.%d %s() : EEPROM Write length(%ld) at offset(0x%lx) Failed. \r\n", __LINE__,
           __func__, static_cast<long>(size), static_cast<unsigned long>(offset));
    return kErrIoctl;
  }
  return kOk;
}
