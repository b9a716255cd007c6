#include "looks/colour_program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace brivana::looks {

namespace {

// The rows R, G, B of a matrix that keeps alpha; each row is r, g, b, constant.
using Rows = std::array<std::array<double, 4>, 3>;

ColourMatrix keepingAlpha(const Rows& rows) {
  ColourMatrix m{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) m[row * 5 + column] = rows[row][column];
    m[row * 5 + 4] = rows[row][3];
  }
  m[3 * 5 + 3] = 1;
  return m;
}

ColourMatrix linear(double slope, double intercept) {
  return keepingAlpha({{{slope, 0, 0, intercept}, {0, slope, 0, intercept}, {0, 0, slope, intercept}}});
}

ColourMatrix saturate(double s) {
  return keepingAlpha({{{0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s, 0},
                        {0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s, 0},
                        {0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s, 0}}});
}

ColourMatrix hueRotate(double degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180);
  const double s = std::sin(degrees * std::numbers::pi / 180);
  return keepingAlpha({{{0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715,
                         0.072 - c * 0.072 + s * 0.928, 0},
                        {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140,
                         0.072 - c * 0.072 - s * 0.283, 0},
                        {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715,
                         0.072 + c * 0.928 + s * 0.072, 0}}});
}

// `amount` of the way from the identity to the full effect.
ColourMatrix grayscale(double amount) {
  const double a = 1 - amount;
  return keepingAlpha({{{0.2126 + 0.7874 * a, 0.7152 - 0.7152 * a, 0.0722 - 0.0722 * a, 0},
                        {0.2126 - 0.2126 * a, 0.7152 + 0.2848 * a, 0.0722 - 0.0722 * a, 0},
                        {0.2126 - 0.2126 * a, 0.7152 - 0.7152 * a, 0.0722 + 0.9278 * a, 0}}});
}

ColourMatrix sepia(double amount) {
  const double a = 1 - amount;
  return keepingAlpha({{{0.393 + 0.607 * a, 0.769 - 0.769 * a, 0.189 - 0.189 * a, 0},
                        {0.349 - 0.349 * a, 0.686 + 0.314 * a, 0.168 - 0.168 * a, 0},
                        {0.272 - 0.272 * a, 0.534 - 0.534 * a, 0.131 + 0.869 * a, 0}}});
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A number followed by a unit (possibly empty); none when the text is not one.
std::optional<std::pair<double, std::string_view>> dimension(std::string_view text) {
  // The wasm build's library has no from_chars for doubles; the core never changes the locale.
  const std::string copy(text);
  if (copy.empty() || isSpace(copy.front())) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || !std::isfinite(value)) return std::nullopt;
  return std::pair{value, text.substr(static_cast<size_t>(end - copy.c_str()))};
}

// A factor: a number, or a percentage of 1. Empty means 1.
std::optional<double> factor(std::string_view argument) {
  if (argument.empty()) return 1.0;
  auto d = dimension(argument);
  if (!d || d->first < 0) return std::nullopt;
  if (d->second.empty()) return d->first;
  if (d->second == "%") return d->first / 100;
  return std::nullopt;
}

std::optional<double> angleInDegrees(std::string_view argument) {
  if (argument.empty()) return 0.0;
  auto d = dimension(argument);
  if (!d) return std::nullopt;
  const auto [value, unit] = *d;
  if (unit == "deg") return value;
  if (unit == "grad") return value * 0.9;
  if (unit == "rad") return value * 180 / std::numbers::pi;
  if (unit == "turn") return value * 360;
  if (unit.empty() && value == 0) return 0.0;
  return std::nullopt;
}

std::optional<ColourMatrix> filterFunction(std::string_view name, std::string_view argument) {
  if (name == "hue-rotate") {
    auto degrees = angleInDegrees(argument);
    return degrees ? std::optional(hueRotate(*degrees)) : std::nullopt;
  }
  auto amount = factor(argument);
  if (!amount) return std::nullopt;
  if (name == "contrast") return linear(*amount, 0.5 - 0.5 * *amount);
  if (name == "brightness") return linear(*amount, 0);
  if (name == "saturate") return saturate(*amount);
  // Amounts past 100 % are the full effect.
  if (name == "grayscale") return grayscale(std::min(*amount, 1.0));
  if (name == "sepia") return sepia(std::min(*amount, 1.0));
  return std::nullopt;
}

}  // namespace

std::optional<ColourProgram> colourProgram(std::string_view filter) {
  filter = trim(filter);
  ColourProgram program;
  if (filter == "none") return program;
  if (filter.empty()) return std::nullopt;
  while (!filter.empty()) {
    const size_t open = filter.find('(');
    const size_t close = filter.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
      return std::nullopt;
    std::string name(filter.substr(0, open));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto matrix = filterFunction(name, trim(filter.substr(open + 1, close - open - 1)));
    if (!matrix) return std::nullopt;
    program.push_back(*matrix);
    filter = trim(filter.substr(close + 1));
  }
  return program;
}

Rgba applyColourProgram(const ColourProgram& program, Rgba pixel) {
  for (const auto& m : program) {
    Rgba next{};
    for (int row = 0; row < 4; ++row) {
      double sum = m[row * 5 + 4];
      for (int column = 0; column < 4; ++column) sum += m[row * 5 + column] * pixel[column];
      next[row] = std::clamp(sum, 0.0, 1.0);
    }
    pixel = next;
  }
  return pixel;
}

ColourMatrix yuvToRgb(YuvMatrix matrix, bool fullRange) {
  const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  // From codes in [0, 1] to luma in [0, 1] and chroma in [-0.5, 0.5].
  const double lumaScale = fullRange ? 1 : 255.0 / 219;
  const double lumaOffset = fullRange ? 0 : -16.0 / 219;
  const double chromaScale = fullRange ? 1 : 255.0 / 224;
  const double chromaZero = 128.0 / 255;
  const double vr = 2 * (1 - kr) * chromaScale;
  const double ug = -2 * kb * (1 - kb) / kg * chromaScale;
  const double vg = -2 * kr * (1 - kr) / kg * chromaScale;
  const double ub = 2 * (1 - kb) * chromaScale;
  return keepingAlpha({{{lumaScale, 0, vr, lumaOffset - vr * chromaZero},
                        {lumaScale, ug, vg, lumaOffset - (ug + vg) * chromaZero},
                        {lumaScale, ub, 0, lumaOffset - ub * chromaZero}}});
}

}  // namespace brivana::looks
