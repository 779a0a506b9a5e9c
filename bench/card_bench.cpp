// A root file system image written to the simulated boot card through the
// fallback example's card binding and the storage writer (1 MiB chunks,
// synchronous writes), as an update writes it; the caller times it.
//   card_bench IMAGE     (inside the panel simulator)
#include <cstdio>

#include "card.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: card_bench IMAGE\n", stderr);
    return 2;
  }
  fallback::bind_storage("/dev/mmcblk0", "/dev/mtd11");
  if (fallback::write_image(fallback::Image::kRootFs, argv[1])) return 0;
  std::fprintf(stderr, "card_bench: writing %s failed\n", argv[1]);
  return 1;
}
