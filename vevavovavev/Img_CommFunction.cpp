#include "Img_CommFunction.h"

#include "Img_OS_Wrapper.h"

namespace {

// Bytes of SRAM below the factory area, or -1 when the hardware can't say.
struct UsableSram {
  std::uint32_t base;
  std::uint32_t bytes;
};

int usable_sram(UsableSram* out) {
  std::uint32_t base = 0, size_kib = 0, factory_kib = 0;
  if (Img_SRAM_GET_INFO(&base, &size_kib) != 0) return -1;
  if (Img_SRAM_GET_FCTINFO(size_kib, &factory_kib) != 0) return -1;
  if (factory_kib > size_kib) return -1;
  *out = {base, (size_kib - factory_kib) * 1024};
  return 0;
}

}  // namespace

extern "C" int Img_Clear_SRAM(void) {
  UsableSram sram{};
  if (usable_sram(&sram) != 0) return -1;
  return Img_SRAM_MEMSET(sram.base, 0, sram.bytes);
}

extern "C" int Img_Clear_UpdateInfo(void) {
  UsableSram sram{};
  if (usable_sram(&sram) != 0) return -1;
  // The broken flag and the boot information area below stay.
  if (sram.bytes <= SRAM_UPDATE_AREA_OFFSET) return -1;
  return Img_SRAM_MEMSET(sram.base + SRAM_UPDATE_AREA_OFFSET, 0, sram.bytes - SRAM_UPDATE_AREA_OFFSET);
}
