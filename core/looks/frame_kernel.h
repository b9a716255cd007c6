#pragma once
// The colour program run over whole frames, sixteen pixels at a time in 16-bit fixed point
// (sixteenths of a level; no float conversions): 128-bit SIMD in the wasm build, SSE natively.
// The painter's per-frame cost is this loop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "looks/colour_program.h"

namespace brivana::looks {

// An 8-bit 4:2:0 frame as a camera delivers it. I420 has separate U and V planes (chromaStep 1);
// NV12 one interleaved UV plane (u points at U, v = u + 1, chromaStep 2).
struct Yuv420Frame {
  int width = 0;
  int height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
  int chromaStep = 1;
};

class FrameKernel {
 public:
  // The kernel runs the R, G, B rows of each step over r, g, b: no filter function reads
  // alpha into a colour or changes it.
  // Every matrix must be one the kernel `paints`.
  explicit FrameKernel(const ColourProgram& program = {});

  // Whether the kernel paints the matrix exactly enough: it keeps alpha, reads no alpha into a
  // colour, and its factors and sums fit the fixed point. Any program of the tables' filters
  // does; a filter that does not is left to the canvas.
  static bool paints(const ColourMatrix& m);
  static bool paints(const ColourProgram& program);

  // RGBA8 (unpremultiplied) in place; alpha is kept.
  void applyToRgba(uint8_t* rgba, size_t pixelCount) const;
  // The frame converted with `toRgb` (clamped, as the platform's conversion is), then the
  // program, into opaque RGBA8 of width × height, row after row. Chroma is taken from the
  // nearest sample, as the platform's software conversion does.
  void applyToYuv420(const Yuv420Frame& frame, const ColourMatrix& toRgb, uint8_t* rgba) const;

 private:
  // Rows R, G, B: factors of r, g, b (in 1/8192) and a constant (in sixteenths of a level),
  // each in every lane of a vector so the loop loads them whole.
  struct Step {
    int16_t factor[3][3][8];
    int16_t constant[3][8];
  };
  static Step stepOf(const ColourMatrix& m);
  template <int kChromaStep>
  void yuv420Rows(const Yuv420Frame& frame, const Step& convert, uint8_t* rgba) const;
  std::vector<Step> steps_;
};

}  // namespace brivana::looks
