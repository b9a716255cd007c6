#include "looks/frame_kernel.h"

#include <algorithm>
#include <cstring>

namespace brivana::looks {

namespace {

using F4 = float __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

struct Quad {  // four pixels, one vector a channel
  F4 r, g, b;
};

constexpr F4 kZero = {0, 0, 0, 0};
constexpr F4 k255 = {255, 255, 255, 255};

inline F4 clamp255(F4 x) {
  x = x < kZero ? kZero : x;
  return x > k255 ? k255 : x;
}

template <typename Step>
inline Quad run(const Step& s, const Quad& q) {
  auto row = [&](const float* f) { return clamp255(f[0] * q.r + f[1] * q.g + f[2] * q.b + f[3]); };
  return {row(s.row[0]), row(s.row[1]), row(s.row[2])};
}

inline F4 channel(U4 pixels, int shift) { return __builtin_convertvector((pixels >> shift) & 0xffu, F4); }
inline U4 code(F4 x) { return __builtin_convertvector(x + 0.5f, U4); }
inline U4 pack(const Quad& q, U4 alpha) {
  return code(q.r) | (code(q.g) << 8) | (code(q.b) << 16) | alpha;
}

}  // namespace

FrameKernel::Step FrameKernel::stepOf(const ColourMatrix& m) {
  Step s{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) s.row[row][column] = static_cast<float>(m[row * 5 + column]);
    s.row[row][3] = static_cast<float>(255 * m[row * 5 + 4]);  // in 8-bit units
  }
  return s;
}

FrameKernel::FrameKernel(const ColourProgram& program) {
  for (const auto& m : program) steps_.push_back(stepOf(m));
}

void FrameKernel::applyToRgba(uint8_t* rgba, size_t pixelCount) const {
  if (steps_.empty()) return;
  auto quad = [&](uint8_t* at) {
    U4 pixels;
    std::memcpy(&pixels, at, sizeof pixels);
    Quad q{channel(pixels, 0), channel(pixels, 8), channel(pixels, 16)};
    for (const auto& s : steps_) q = run(s, q);
    pixels = pack(q, pixels & 0xff000000u);
    std::memcpy(at, &pixels, sizeof pixels);
  };
  const size_t whole = pixelCount / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) quad(rgba + i * 4);
  if (whole < pixelCount) {
    uint8_t tail[16] = {};
    const size_t bytes = (pixelCount - whole) * 4;
    std::memcpy(tail, rgba + whole * 4, bytes);
    quad(tail);
    std::memcpy(rgba + whole * 4, tail, bytes);
  }
}

void FrameKernel::applyToYuv420(const Yuv420Frame& f, const ColourMatrix& toRgb, uint8_t* rgba) const {
  const Step convert = stepOf(toRgb);
  const U4 opaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  const int last = f.width - 1;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* luma = f.y + static_cast<size_t>(y) * f.yStride;
    const uint8_t* u = f.u + static_cast<size_t>(y / 2) * f.uStride;
    const uint8_t* v = f.v + static_cast<size_t>(y / 2) * f.vStride;
    uint8_t* out = rgba + static_cast<size_t>(y) * f.width * 4;
    for (int x = 0; x < f.width; x += 4) {
      // Past the right edge the last pixel repeats; only the pixels inside are stored.
      const int x1 = std::min(x + 1, last), x2 = std::min(x + 2, last), x3 = std::min(x + 3, last);
      auto at = [](const uint8_t* plane, int step, int px) { return static_cast<float>(plane[(px / 2) * step]); };
      Quad q{F4{float(luma[x]), float(luma[x1]), float(luma[x2]), float(luma[x3])},
             F4{at(u, f.chromaStep, x), at(u, f.chromaStep, x1), at(u, f.chromaStep, x2), at(u, f.chromaStep, x3)},
             F4{at(v, f.chromaStep, x), at(v, f.chromaStep, x1), at(v, f.chromaStep, x2), at(v, f.chromaStep, x3)}};
      q = run(convert, q);
      for (const auto& s : steps_) q = run(s, q);
      const U4 pixels = pack(q, opaque);
      std::memcpy(out + x * 4, &pixels, static_cast<size_t>(std::min(4, f.width - x)) * 4);
    }
  }
}

}  // namespace brivana::looks
