/*
 * Reads the machine ID and the hardware information block from /dev/hwinfo by ioctl and derives
 * the platform, brand, LCD type and touch fields from them. Each exported getter opens the device
 * anew through a UniqueFd, and vSysDrv_platformDriverInit uses the platform to choose which kernel
 * modules to load.
 */
#include "hwinfo.h"

#include "Common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sys/ioctl.h>

using namespace hwkit;

int hwkit::lcd_type_of(uint32_t machine_id) noexcept {
  // A linear scan of the listed IDs; the first match wins, and an ID outside the table gives
  // kErrUnknownMachine.
  for (const LcdTypeEntry& e : kLcdTypeTable)
    if (e.machine_id == machine_id) return e.lcd_type;
  return kErrUnknownMachine;
}

int vDrvHWINFO_GetMachineID(uint32_t* machine_id) {
  UniqueFd fd = open_device(kHwinfoDevice);
  if (!fd.valid()) {
    printf("xl.%d %s() :open HWINFO file failed \r\n", __LINE__, __func__);
    return kErrOpen;
  }
  uint32_t word = 0;
  if (ioctl(fd.get(), kReqMachineId, &word) < 0) {
    printf("xl.%d %s() :Failed to IOCtrl for MachineID. \n", __LINE__, __func__);
    return kErrIoctl;
  }
  // machine_id may be null; the request still runs and success is still reported.
  if (machine_id) *machine_id = word;
  return kOk;
}

extern "C" int vDrvHWINFO_GetPlatformID(void) {
  uint32_t id = 0;
  const int rc = vDrvHWINFO_GetMachineID(&id);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return rc;
  }
  // The platform is bits 8 to 15 of the ID: 0x08200E04 gives 0x0E, platform 14.
  return platform_of(id);
}

extern "C" int vDrvHWINFO_GetLCDType(void) {
  uint32_t id = 0;
  const int rc = vDrvHWINFO_GetMachineID(&id);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return rc;
  }
  return lcd_type_of(id);
}

extern "C" int vDrvHWINFO_Getbrand(void) {
  uint32_t id = 0;
  const int rc = vDrvHWINFO_GetMachineID(&id);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return rc;
  }
  // The brand is bits 5 to 7: 0x01EF0E84 has low byte 0x84, and (0x84 >> 5) & 7 is 4.
  return brand_of(id);
}

namespace {

// Touch fields of the hardware information block as read_touch_info extracts them.
struct TouchInfo {
  bool tpc;
  int param1;
  int param2;
};

uint16_t read_u16(const unsigned char* p) noexcept {
  // memcpy reads the native-endian value without relying on the pointer's alignment.
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads the hardware information block and picks the touch fields.
// The printing functions stay the exported ones, so the helper only reports.
enum class BlockRead { Ok, OpenFailed, RequestFailed };

BlockRead read_touch_info(TouchInfo& info) noexcept {
  UniqueFd fd = open_device(kHwinfoDevice);
  if (!fd.valid()) return BlockRead::OpenFailed;
  // The block is zeroed and 8-byte aligned before the driver fills it through the buffer address
  // carried in the request record with the selector.
  alignas(8) unsigned char block[kHwinfoBlockSize] = {};
  HwinfoRequest req{kHwinfoSelectorBlock, block};
  if (ioctl(fd.get(), kReqHwinfoBlock, &req) != 0) return BlockRead::RequestFailed;
  uint32_t sample_type;
  std::memcpy(&sample_type, block + kOffTouchSampleType, sizeof sample_type);
  // Only a sample-type word of exactly 1 sets tpc; any other value leaves it false.
  info.tpc = sample_type == 1;
  info.param1 = read_u16(block + kOffTouchParam1);
  info.param2 = read_u16(block + kOffTouchParam2);
  return BlockRead::Ok;
}

}  // namespace

extern "C" int vDrvHWINFO_tpType(void) {
  TouchInfo info{};
  switch (read_touch_info(info)) {
    case BlockRead::OpenFailed:
      printf("xl.%d %s() :open HWINFO file failed \r\n", __LINE__, __func__);
      return kErrOpen;
    case BlockRead::RequestFailed:
      printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
      return kErrIoctl;
    case BlockRead::Ok:
      break;
  }
  // Returns 1 for a sample type of 1, else 0; failures are the negative codes above.
  return info.tpc ? 1 : 0;
}

extern "C" int vDrvHWINFO_GetTPParameters(int* tpc_flag, int* param1, int* param2) {
  TouchInfo info{};
  switch (read_touch_info(info)) {
    case BlockRead::OpenFailed:
      printf("xl.%d %s() :open HWINFO file failed \r\n", __LINE__, __func__);
      return kErrOpen;
    case BlockRead::RequestFailed:
      printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
      return kErrIoctl;
    case BlockRead::Ok:
      break;
  }
  // Each out pointer is optional; null ones are skipped.
  if (tpc_flag) *tpc_flag = info.tpc ? 1 : 0;
  if (param1) *param1 = info.param1;
  if (param2) *param2 = info.param2;
  return kOk;
}

namespace {

constexpr std::array<const char*, 3> kCommonModules{"modprobe tessel_buzzer",
                                                    "modprobe tessel_reset", "modprobe spi_sram"};
constexpr std::array<const char*, 2> kAm335xTouchModules{"modprobe evdev",
                                                         "modprobe ti_am335x_tsc"};
constexpr std::array<const char*, 3> kExflashModules{"modprobe tessel_eeprom", "modprobe evdev",
                                                     "modprobe exflash_touch"};

// Module loading is best effort: a missing module shows up later, where the
// device is opened.
void run_all(std::span<const char* const> commands) noexcept {
  for (const char* cmd : commands) (void)std::system(cmd);
}

}  // namespace

extern "C" int vSysDrv_platformDriverInit(void) {
  uint32_t id = 0;
  const int rc = vDrvHWINFO_GetMachineID(&id);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return rc;
  }
  const int platform = platform_of(id);
  // The common modules run for every platform; platforms 12 and 13 add kAm335xTouchModules, 14
  // adds kExflashModules, and any other platform gets only the common ones.
  run_all(kCommonModules);
  if (platform == 12 || platform == 13)
    run_all(kAm335xTouchModules);
  else if (platform == 14)
    run_all(kExflashModules);
  // Success means only that the machine ID was read; module load results are ignored.
  return kOk;
}
