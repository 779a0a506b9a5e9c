/*
 * Loads the SRAM driver module, asks the driver for its size word, and moves blocks through a
 * transfer record whose address goes to ioctl. Block calls are checked against the fixed window
 * before the node is opened, and each call opens the node anew.
 */
#include "sram_interface.h"

#include "Common.h"

#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>

using namespace hwkit;

extern "C" int sramif_Init(void) {
  const int status = system("modprobe spi_sram");
  // The exit status sits in bits 8 to 15 of system's result; a failed system call returns -1,
  // whose bits give 0xFF and so kErrDevice.
  return ((status >> 8) & 0xFF) == 0 ? kOk : kErrDevice;
}

extern "C" int sramif_GetSRAMInfo(uint32_t* size) {
  UniqueFd fd = open_device(kSramDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open SRAM file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  uint32_t word = 0;
  if (ioctl(fd.get(), kReqSramInfo, &word) < 0) return kErrIoctl;
  if (size != nullptr) *size = word;
  return kOk;
}

namespace {

int transfer_block(unsigned long request, uint32_t offset, void* buffer, int32_t length) {
  // Offset 0x1FF00 with length 0x100 ends exactly at 0x20000 and passes; length 0x101 is refused
  // before any open.
  if (buffer == nullptr || !sram_range_ok(offset, length)) return kErrArgument;
  UniqueFd fd = open_device(kSramDevice);
  if (!fd.valid()) return kErrOpen;
  SramTransfer transfer{offset, buffer, length};
  return ioctl(fd.get(), request, &transfer) < 0 ? kErrIoctl : kOk;
}

}  // namespace

extern "C" int sramif_Read_block(uint32_t offset, void* buffer, int32_t length) {
  return transfer_block(kReqSramReadBlock, offset, buffer, length);
}

extern "C" int sramif_Write_block(uint32_t offset, const void* data, int32_t length) {
  // The driver only reads the buffer of a write request.
  return transfer_block(kReqSramWriteBlock, offset, const_cast<void*>(data), length);
}
