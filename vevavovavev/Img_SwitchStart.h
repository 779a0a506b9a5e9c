// Boot check, driver preparation and board reset.
#pragma once
#include <cstdint>

inline constexpr unsigned long RESET_IOC_RESET = 0x5201;  // type 'R', number 1
inline constexpr char RESET_DEVICE[] = "/dev/reset";

extern "C" {
// Reads the broken flag and, for a pending recovery or update, restores the
// kept network settings. Returns -1, 0, 1, 2 or 3.
int Img_Broken_Check(std::int32_t* indicator, char* source);
int Img_InstallDriverSRAM(void);
int Img_InstallDriverLAN(void);
int Img_InstallDriverEXSD(void);
int Img_InstallDriverUSBstorage(void);
[[noreturn]] void Img_Disp_TargetReset(std::int32_t hardware);
}
