#include "looks/frame_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#endif

namespace brivana::looks {

namespace {

using I16 = int16_t __attribute__((vector_size(16)));  // eight lanes
using U8 = uint8_t __attribute__((vector_size(16)));   // sixteen lanes
using U8x8 = uint8_t __attribute__((vector_size(8)));
using I32x8 = int32_t __attribute__((vector_size(32)));

// Colours in sixteenths of an 8-bit level, eight to a vector; factors in 1/8192, so a colour
// times a factor is one rounding multiply-high (the colour shifted up by two bits first).
constexpr int kFractionBits = 4;
constexpr int kFactorBits = 13;
constexpr int kTop = 255 << kFractionBits;
constexpr int kLaneMax = 32767;

// round(a × b / 2^15): one instruction in wasm and SSSE3.
inline I16 mulRound(I16 a, I16 b) {
#if defined(__wasm_simd128__)
  return reinterpret_cast<I16>(wasm_i16x8_q15mulr_sat(reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(b)));
#elif defined(__SSSE3__)
  return reinterpret_cast<I16>(_mm_mulhrs_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
  const I32x8 wide = __builtin_convertvector(a, I32x8) * __builtin_convertvector(b, I32x8);
  return __builtin_convertvector((wide + (1 << 14)) >> 15, I16);
#endif
}

inline I16 clampToLevels(I16 x) {
  const I16 zero = {};
  const I16 top = zero + static_cast<int16_t>(kTop);
  x = x < zero ? zero : x;
  return x > top ? top : x;
}

// Two vectors of sixteenths, already within [0, 255] levels, rounded to bytes.
inline U8 toBytes(I16 low, I16 high) {
  low = (low + (1 << (kFractionBits - 1))) >> kFractionBits;
  high = (high + (1 << (kFractionBits - 1))) >> kFractionBits;
#if defined(__wasm_simd128__)
  return reinterpret_cast<U8>(wasm_u8x16_narrow_i16x8(reinterpret_cast<v128_t>(low), reinterpret_cast<v128_t>(high)));
#elif defined(__SSE2__)
  return reinterpret_cast<U8>(_mm_packus_epi16(reinterpret_cast<__m128i>(low), reinterpret_cast<__m128i>(high)));
#else
  const U8x8 l = __builtin_convertvector(low, U8x8);
  const U8x8 h = __builtin_convertvector(high, U8x8);
  return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#endif
}

// A colour times a factor, in sixteenths.
inline I16 times(I16 colour, I16 factor) { return mulRound(colour << (15 - kFactorBits), factor); }

// Bytes 0–7 or 8–15 as sixteenths.
inline I16 lowHalf(U8 bytes) {
  const U8x8 half = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_convertvector(half, I16) << kFractionBits;
}
inline I16 highHalf(U8 bytes) {
  const U8x8 half = __builtin_shufflevector(bytes, bytes, 8, 9, 10, 11, 12, 13, 14, 15);
  return __builtin_convertvector(half, I16) << kFractionBits;
}

struct Eight {  // eight pixels, one vector a channel, in sixteenths
  I16 r, g, b;
};
struct Sixteen {
  Eight low, high;
};

inline U8 load16(const uint8_t* at) {
  U8 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

// Sixteen pixels as RGBA from the channels' bytes.
inline void storeRgba(U8 r, U8 g, U8 b, U8 a, uint8_t* to) {
  const U8 rgLow = __builtin_shufflevector(r, g, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const U8 rgHigh = __builtin_shufflevector(r, g, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const U8 baLow = __builtin_shufflevector(b, a, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const U8 baHigh = __builtin_shufflevector(b, a, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const U8 out[4] = {
      __builtin_shufflevector(rgLow, baLow, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23),
      __builtin_shufflevector(rgLow, baLow, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31),
      __builtin_shufflevector(rgHigh, baHigh, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23),
      __builtin_shufflevector(rgHigh, baHigh, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31),
  };
  std::memcpy(to, out, sizeof out);
}

inline void storeRgba(const Sixteen& p, U8 alpha, uint8_t* to) {
  storeRgba(toBytes(p.low.r, p.high.r), toBytes(p.low.g, p.high.g), toBytes(p.low.b, p.high.b), alpha, to);
}

int16_t factorOf(double factor) { return static_cast<int16_t>(std::lround(factor * (1 << kFactorBits))); }
int16_t constantOf(double constant) { return static_cast<int16_t>(std::lround(constant * kTop)); }

}  // namespace

bool FrameKernel::paints(const ColourMatrix& m) {
  for (int row = 0; row < 3; ++row) {
    double reach = std::abs(m[row * 5 + 4]) * kTop;  // the largest sum the row can make
    for (int column = 0; column < 3; ++column) {
      const double factor = m[row * 5 + column];
      if (std::abs(factor) * (1 << kFactorBits) >= kLaneMax) return false;
      reach += std::abs(factor) * kTop;
    }
    if (reach >= kLaneMax || m[row * 5 + 3] != 0) return false;
  }
  return m[15] == 0 && m[16] == 0 && m[17] == 0 && m[18] == 1 && m[19] == 0;
}

bool FrameKernel::paints(const ColourProgram& program) {
  return std::all_of(program.begin(), program.end(), [](const ColourMatrix& m) { return paints(m); });
}

FrameKernel::Step FrameKernel::stepOf(const ColourMatrix& m) {
  Step s{};
  for (int row = 0; row < 3; ++row)
    for (int lane = 0; lane < 8; ++lane) {
      for (int column = 0; column < 3; ++column) s.factor[row][column][lane] = factorOf(m[row * 5 + column]);
      s.constant[row][lane] = constantOf(m[row * 5 + 4]);
    }
  return s;
}

FrameKernel::FrameKernel(const ColourProgram& program) {
  for (const auto& m : program) steps_.push_back(stepOf(m));
}

namespace {

inline I16 vectorOf(const int16_t (&lanes)[8]) {
  I16 v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

// Sums stay within a lane: every matrix the kernel runs passed `paints`.
template <typename Step>
inline Eight runStep(const Step& s, const Eight& p) {
  auto row = [&](int i) {
    return clampToLevels(times(p.r, vectorOf(s.factor[i][0])) + times(p.g, vectorOf(s.factor[i][1])) +
                         times(p.b, vectorOf(s.factor[i][2])) + vectorOf(s.constant[i]));
  };
  return {row(0), row(1), row(2)};
}

template <typename Steps>
inline void runSteps(const Steps& steps, Sixteen& p) {
  for (const auto& s : steps) {
    p.low = runStep(s, p.low);
    p.high = runStep(s, p.high);
  }
}

}  // namespace

void FrameKernel::applyToRgba(uint8_t* rgba, size_t pixelCount) const {
  if (steps_.empty()) return;
  auto sixteen = [&](uint8_t* at) {
    const U8 p0 = load16(at), p1 = load16(at + 16), p2 = load16(at + 32), p3 = load16(at + 48);
    const U8 rg01 = __builtin_shufflevector(p0, p1, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const U8 ba01 = __builtin_shufflevector(p0, p1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const U8 rg23 = __builtin_shufflevector(p2, p3, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const U8 ba23 = __builtin_shufflevector(p2, p3, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    Sixteen p{{lowHalf(rg01), highHalf(rg01), lowHalf(ba01)}, {lowHalf(rg23), highHalf(rg23), lowHalf(ba23)}};
    runSteps(steps_, p);
    const U8 alpha = __builtin_shufflevector(ba01, ba23, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    storeRgba(p, alpha, at);
  };
  const size_t whole = pixelCount / 16 * 16;
  for (size_t i = 0; i < whole; i += 16) sixteen(rgba + i * 4);
  if (whole < pixelCount) {
    uint8_t tail[64] = {};
    const size_t bytes = (pixelCount - whole) * 4;
    std::memcpy(tail, rgba + whole * 4, bytes);
    sixteen(tail);
    std::memcpy(rgba + whole * 4, tail, bytes);
  }
}

template <int kChromaStep>
void FrameKernel::yuv420Rows(const Yuv420Frame& f, const Step& convert, uint8_t* rgba) const {
  const U8 opaque = U8{} + 255;
  const int lastChroma = (f.width - 1) / 2;
  for (int chromaRow = 0; chromaRow < (f.height + 1) / 2; ++chromaRow) {
    const uint8_t* u = f.u + static_cast<size_t>(chromaRow) * f.uStride;
    const uint8_t* v = f.v + static_cast<size_t>(chromaRow) * f.vStride;
    const int lumaRows = std::min(2, f.height - 2 * chromaRow);
    for (int x = 0; x < f.width; x += 16) {
      const int pixels = std::min(16, f.width - x);
      // Eight chroma samples, each for two pixels across and two rows down. Past the right
      // edge the last pixel repeats; only those inside are kept.
      U8 us{}, vs{};
      if (pixels == 16 && kChromaStep == 2) {
        const U8 uv = load16(u + x);
        us = __builtin_shufflevector(uv, uv, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        vs = __builtin_shufflevector(uv, uv, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
      } else {
        for (int i = 0; i < 8; ++i) {
          const int c = std::min(x / 2 + i, lastChroma) * kChromaStep;
          us[i] = u[c];
          vs[i] = v[c];
        }
      }
      const I16 uq = lowHalf(us), vq = lowHalf(vs);
      // The chroma's share of each channel, once for the four pixels of each sample.
      I16 chromaLow[3], chromaHigh[3];
      for (int c = 0; c < 3; ++c) {
        const I16 share = times(uq, vectorOf(convert.factor[c][1])) + times(vq, vectorOf(convert.factor[c][2])) +
                          vectorOf(convert.constant[c]);
        chromaLow[c] = __builtin_shufflevector(share, share, 0, 0, 1, 1, 2, 2, 3, 3);
        chromaHigh[c] = __builtin_shufflevector(share, share, 4, 4, 5, 5, 6, 6, 7, 7);
      }
      for (int dy = 0; dy < lumaRows; ++dy) {
        const int y = 2 * chromaRow + dy;
        const uint8_t* luma = f.y + static_cast<size_t>(y) * f.yStride + x;
        U8 ys;
        if (pixels == 16) {
          ys = load16(luma);
        } else {
          for (int i = 0; i < 16; ++i) ys[i] = luma[std::min(i, pixels - 1)];
        }
        const I16 yLow = lowHalf(ys), yHigh = highHalf(ys);
        auto channel = [&](int c, I16 yq, const I16* chroma) {
          return clampToLevels(times(yq, vectorOf(convert.factor[c][0])) + chroma[c]);
        };
        Sixteen p{{channel(0, yLow, chromaLow), channel(1, yLow, chromaLow), channel(2, yLow, chromaLow)},
                  {channel(0, yHigh, chromaHigh), channel(1, yHigh, chromaHigh), channel(2, yHigh, chromaHigh)}};
        runSteps(steps_, p);
        uint8_t* out = rgba + (static_cast<size_t>(y) * f.width + x) * 4;
        if (pixels == 16) {
          storeRgba(p, opaque, out);
        } else {
          uint8_t tail[64];
          storeRgba(p, opaque, tail);
          std::memcpy(out, tail, static_cast<size_t>(pixels) * 4);
        }
      }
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
