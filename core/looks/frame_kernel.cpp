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
  auto row = [&](const float (*f)[4]) {
    F4 c[4];
    std::memcpy(c, f, sizeof c);
    return clamp255(c[0] * q.r + c[1] * q.g + c[2] * q.b + c[3]);
  };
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
  for (int row = 0; row < 3; ++row)
    for (int lane = 0; lane < 4; ++lane) {
      for (int column = 0; column < 3; ++column)
        s.row[row][column][lane] = static_cast<float>(m[row * 5 + column]);
      s.row[row][3][lane] = static_cast<float>(255 * m[row * 5 + 4]);  // in 8-bit units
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

namespace {

// Four pixels' chroma from two samples, each for two pixels, taken from the bytes `word` holds
// at the shifts given.
inline F4 chromaPair(uint32_t word, U4 shifts) {
  return __builtin_convertvector((U4{word, word, word, word} >> shifts) & 0xffu, F4);
}
inline uint32_t bytesAt(const uint8_t* at, size_t count) {
  uint32_t word = 0;
  std::memcpy(&word, at, count);
  return word;
}

}  // namespace

template <int kChromaStep>
void FrameKernel::yuv420Rows(const Yuv420Frame& f, const Step& convert, uint8_t* rgba) const {
  const U4 opaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  // I420: two bytes of each chroma plane. NV12: four bytes of U, V pairs, read once for both.
  const U4 uShifts = kChromaStep == 1 ? U4{0, 0, 8, 8} : U4{0, 0, 16, 16};
  const U4 vShifts = kChromaStep == 1 ? uShifts : uShifts + 8;
  const int whole = f.width / 4 * 4;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* luma = f.y + static_cast<size_t>(y) * f.yStride;
    const uint8_t* u = f.u + static_cast<size_t>(y / 2) * f.uStride;
    const uint8_t* v = f.v + static_cast<size_t>(y / 2) * f.vStride;
    uint8_t* out = rgba + static_cast<size_t>(y) * f.width * 4;
    auto paint = [&](Quad q, uint8_t* to, size_t pixels) {
      q = run(convert, q);
      for (const auto& s : steps_) q = run(s, q);
      const U4 packed = pack(q, opaque);
      std::memcpy(to, &packed, pixels * 4);
    };
    for (int x = 0; x < whole; x += 4) {
      uint32_t four = 0;
      std::memcpy(&four, luma + x, 4);
      const U4 l = {four, four, four, four};
      const size_t c = static_cast<size_t>(x / 2) * kChromaStep;
      const uint32_t uWord = bytesAt(u + c, 2 * kChromaStep);
      const uint32_t vWord = kChromaStep == 1 ? bytesAt(v + c, 2) : uWord;
      paint({channel(l >> U4{0, 8, 16, 24}, 0), chromaPair(uWord, uShifts), chromaPair(vWord, vShifts)},
            out + x * 4, 4);
    }
    if (whole < f.width) {  // the last pixel repeats past the right edge; only those inside are kept
      float ly[4], lu[4], lv[4];
      for (int i = 0; i < 4; ++i) {
        const int px = std::min(whole + i, f.width - 1);
        ly[i] = luma[px];
        lu[i] = u[(px / 2) * kChromaStep];
        lv[i] = v[(px / 2) * kChromaStep];
      }
      Quad q;
      std::memcpy(&q.r, ly, sizeof ly);
      std::memcpy(&q.g, lu, sizeof lu);
      std::memcpy(&q.b, lv, sizeof lv);
      paint(q, out + whole * 4, static_cast<size_t>(f.width - whole));
    }
  }
}

void FrameKernel::applyToYuv420(const Yuv420Frame& f, const ColourMatrix& toRgb, uint8_t* rgba) const {
  const Step convert = stepOf(toRgb);
  if (f.chromaStep == 2)
    yuv420Rows<2>(f, convert, rgba);
  else
    yuv420Rows<1>(f, convert, rgba);
}

}  // namespace brivana::looks
