// One image written to the simulated boot card through the fallback example's
// card binding and the storage writer (1 MiB chunks, synchronous writes), as
// an update writes it; the caller times it.
//   card_bench IMAGE [rootfs|kernel|bootloader]     (inside the panel simulator)
#include <cstdio>
#include <cstring>

#include "card.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: card_bench IMAGE [rootfs|kernel|bootloader]\n", stderr);
    return 2;
  }
  const char* kind = argc > 2 ? argv[2] : "rootfs";
  const fallback::Image image = std::strcmp(kind, "kernel") == 0 ? fallback::Image::kKernel
                                : std::strcmp(kind, "bootloader") == 0
                                    ? fallback::Image::kBootloader
                                    : fallback::Image::kRootFs;
  fallback::bind_storage("/dev/mmcblk0", "/dev/mtd11");
  if (fallback::write_image(image, argv[1])) return 0;
  std::fprintf(stderr, "card_bench: writing %s failed\n", argv[1]);
  return 1;
}
