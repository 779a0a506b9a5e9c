// Time of one progress frame against one screen clear on the simulated
// 800 x 480 x 32 frame buffer. Both include what every display operation
// does: open, three screen requests, map, unmap, close. A frame rewrites only
// its text's cells, so it must cost far less than a clear.
//   display_bench [ROUNDS]     (run inside the panel simulator)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DispTextMain.h"

namespace {

template <typename F>
double median_us(int rounds, F&& step) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::uint32_t w = 0, h = 0;
  Img_Disp_GetResolution(&w, &h);
  if (w == 0) {
    std::fputs("display_bench: no frame buffer\n", stderr);
    return 1;
  }
  Img_Disp_ClearScreen();  // fault the file's pages in once
  const double frame = median_us(rounds, [] { Img_Disp_CenterText(2, "Updating... |"); });
  const double small = median_us(rounds, [] { Img_Disp_CenterText(1, "Preparing... |"); });
  const double clear = median_us(rounds, [] { Img_Disp_ClearScreen(); });
  DispText_Open();
  const double cells =
      median_us(rounds, [] { DispText_DrawText(296, 240, "Updating... |", 2, 0x00FFFFFF); });
  DispText_Close();
  std::printf("screen %ux%u, %d rounds, medians\n", w, h, rounds);
  std::printf("Img_Disp_CenterText \"Updating... |\" x2  %9.1f us\n", frame);
  std::printf("Img_Disp_CenterText \"Preparing... |\" x1 %9.1f us\n", small);
  std::printf("Img_Disp_ClearScreen                     %9.1f us\n", clear);
  std::printf("cells of one updating frame (no open)    %9.1f us\n", cells);
  std::printf("frame / clear                             %8.3f\n", frame / clear);
  return 0;
}
