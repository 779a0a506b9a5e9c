// What the panel runtime asks of libhwkit at start-up, for the main job and
// end-to-end runs:
//   panel_runtime_client touch       brings the touch screen into service
//                                    with its stored calibration
//   panel_runtime_client backlight N switches the backlight on at level N
// Prints the library's own lines, then one summary line.
#include <libhwkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "touch") == 0) {
    const int rc = vDrvTPMgr_EnableNormalFunction(1);
    std::printf("touch screen in service: result %d\n", rc);
    return rc == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "backlight") == 0) {
    const int on = vDrvBL_SetCurrBacklightOnOff(1);
    const int set = vDrvBL_SetCurrBacklightLevel(std::atoi(argv[2]));
    std::printf("backlight: switch %d, set level %d; now %s at level %d of %d\n", on, set,
                vDrvBL_GetCurrBacklightOnOffstatus() == 1 ? "on" : "off",
                vDrvBL_GetCurrBacklightLevel(), vDrvBL_GetTotalBacklightLevelNums());
    return on == 0 && set == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s touch | backlight LEVEL\n", argv[0]);
  return 2;
}
