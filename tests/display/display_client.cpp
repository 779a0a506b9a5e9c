// Draws on the panel's frame buffer from the command line, for end-to-end
// runs and the main job:
//   display_client text X Y SCALE TEXT | center SCALE TEXT | clear | resolution
//   display_client updating MS | preparing MS   (progress screen on a thread
//                                                 for MS milliseconds)
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DispTextMain.h"
#include "Img_SwitchStart.h"

namespace {

int usage() {
  std::fputs(
      "usage: display_client text X Y SCALE TEXT | center SCALE TEXT | clear | resolution |"
      " updating MS | preparing MS\n",
      stderr);
  return 2;
}

void* updating(void*) { Img_Thread_DispUpdating(); }
void* preparing(void*) { Img_Thread_DispPreparing(); }

// The screen runs on a thread of its own, as a fallback launcher runs it,
// and ends with the process.
int show_progress(void* (*body)(void*), const char* ms) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, nullptr) != 0) return 1;
  usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* cmd = argv[1];
  if (!std::strcmp(cmd, "text") && argc == 6) {
    Img_Disp_Text(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  } else if (!std::strcmp(cmd, "center") && argc == 4) {
    Img_Disp_CenterText(std::atoi(argv[2]), argv[3]);
  } else if (!std::strcmp(cmd, "clear") && argc == 2) {
    return Img_Clear_Screen();
  } else if (!std::strcmp(cmd, "resolution") && argc == 2) {
    std::uint32_t w = 0, h = 0;
    Img_Disp_GetResolution(&w, &h);
    std::printf("%u %u\n", w, h);
  } else if (!std::strcmp(cmd, "updating") && argc == 3) {
    return show_progress(updating, argv[2]);
  } else if (!std::strcmp(cmd, "preparing") && argc == 3) {
    return show_progress(preparing, argv[2]);
  } else {
    return usage();
  }
  return 0;
}
