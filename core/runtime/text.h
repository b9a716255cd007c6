#pragma once
// Small text helpers shared by the core's modules.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace brivana {

inline std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The first `limit` characters (code points) of UTF-8 text.
inline std::string_view firstCodePoints(std::string_view text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// A number as people read sizes and durations: one decimal ("2.5").
inline std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Wall-clock milliseconds as a whole number, the way ids and file names carry the time. The
// shell's clock is outside input: a reading before 1970 or past what the number holds is clamped
// (converting it unclamped is undefined, and traps in WebAssembly).
inline std::string wholeMilliseconds(double wallNow) {
  constexpr double kLatest = 9e18;  // below 2^63
  const double ms = wallNow > 0 ? std::floor(std::min(wallNow, kLatest)) : 0;
  return std::to_string(static_cast<long long>(ms));
}

}  // namespace brivana
