// SRAM clearing and the update records kept behind the boot state.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t SRAM_UPDATE_AREA_OFFSET = 992;

extern "C" {
int Img_Clear_SRAM(void);
int Img_Clear_UpdateInfo(void);
}
