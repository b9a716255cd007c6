#pragma once
// Small text helpers shared by the core's modules.
#include <cmath>
#include <string>
#include <string_view>

namespace brivana {

inline std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Wall-clock milliseconds as a whole number, the way ids and file names carry the time.
inline std::string wholeMilliseconds(double wallNow) {
  return std::to_string(static_cast<long long>(std::floor(wallNow)));
}

}  // namespace brivana
