#pragma once
// A look's colour filter as arithmetic: the chain of CSS filter functions of the effect and
// persona tables (contrast, saturate, brightness, sepia, grayscale, hue-rotate) becomes a list
// of colour matrices that the frame painter applies without the canvas filter.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace brivana::looks {

// 4×5, row-major: rows R, G, B, A; columns r, g, b, a and a constant. Values are unpremultiplied
// sRGB in [0, 1], as the filter functions see them.
using ColourMatrix = std::array<double, 20>;
// Each matrix in turn, the result clamped to [0, 1] after each (as the filter functions clamp
// between steps). Empty: the colours stay as they are.
using ColourProgram = std::vector<ColourMatrix>;
using Rgba = std::array<double, 4>;

// The program of a filter text; none when it holds anything but those functions (or "none").
std::optional<ColourProgram> colourProgram(std::string_view filter);

// One pixel through the program, exactly: what the frame kernels approximate.
Rgba applyColourProgram(const ColourProgram& program, Rgba pixel);

// How a camera's Y'CbCr becomes R'G'B': a matrix over (y, u, v, a, 1) with the samples in
// [0, 1] (8-bit code / 255), for the colour matrix the frame names.
enum class YuvMatrix { Bt601, Bt709 };
ColourMatrix yuvToRgb(YuvMatrix matrix, bool fullRange);

}  // namespace brivana::looks
