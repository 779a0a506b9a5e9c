// A client of the image-update library, as an updater on the panel would be:
//   switch_client store MODE PATH [TEXT]   start information, network text, update header
//   switch_client switch                   Img_Switch_Start; prints "RESULT MODE PATH"
//   switch_client check                    prints Img_Switch_Check's result
// Exit status 0 when the operation succeeded, 1 when it failed, 2 on misuse.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Img_CommFunction.h"
#include "Img_SwitchStart.h"

namespace {

// The header goes last: a zeroed record passes its checksum, so a request cut
// short after an early header would read as a network update with no settings.
int store(int argc, char** argv) {
  if (argc < 4) return 2;
  if (Img_SaveStartInfo(std::atoi(argv[2]), argv[3]) != 0) return 1;
  if (argc > 4 && Img_SaveNetworkConfig(argv[4]) != 0) return 1;
  return Img_SRAM_InitData() == 0 ? 0 : 1;
}

int switch_start() {
  std::int32_t mode = -1;
  char path[256] = "";
  const int result = Img_Switch_Start(&mode, path);
  std::printf("%d %d %s\n", result, mode, path);
  return result > 0 ? 0 : 1;
}

int check() {
  const int result = Img_Switch_Check();
  std::printf("%d\n", result);
  return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "store") == 0) return store(argc, argv);
  if (std::strcmp(argv[1], "switch") == 0) return switch_start();
  if (std::strcmp(argv[1], "check") == 0) return check();
  return 2;
}
