// The colour kernel natively: one 1280×720 NV12 frame with the Hologram look (the table's
// longest program), as the host's WebAssembly paints it in bench/demo_output.mjs. Prints the
// median of 40 frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "looks/colour_program.h"
#include "looks/frame_kernel.h"

int main() {
  using namespace brivana::looks;
  constexpr int kWidth = 1280, kHeight = 720;
  std::vector<uint8_t> planes(kWidth * kHeight * 3 / 2), rgba(kWidth * kHeight * 4);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7);
  const FrameKernel kernel(*colourProgram("contrast(1.22) saturate(1.4) hue-rotate(155deg) brightness(1.08)"));
  const uint8_t* uv = planes.data() + kWidth * kHeight;
  const Yuv420Frame frame{kWidth, kHeight, planes.data(), uv, uv + 1, kWidth, kWidth, kWidth, 2};
  const auto toRgb = yuvToRgb(YuvMatrix::Bt709, false);
  std::vector<double> times;
  for (int i = 0; i < 40; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    kernel.applyToYuv420(frame, toRgb, rgba.data());
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  std::printf("colour kernel natively: %.3f ms per frame (pixel %d)\n", times[times.size() / 2], rgba[4 * 1000]);
}
