#include "peer/room_code.h"

#include "runtime/text.h"

namespace brivana::peer {

namespace {

// The code point starting at `text[i]`, advancing `i`; none for bytes that are not UTF-8.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return std::nullopt;
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  i += length;
  return point;
}

bool isVisible(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return false;  // controls, space, no-break space
  constexpr char32_t kSpaces[] = {0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  if (c >= 0x2000 && c <= 0x200B) return false;
  for (char32_t s : kSpaces)
    if (c == s) return false;
  return true;
}

}  // namespace

std::string upperCasedRoomCode(std::string_view typed) {
  std::string code(trimmed(typed));
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return code;
}

std::optional<std::string> normaliseRoomCode(std::string_view typed) {
  std::string code = upperCasedRoomCode(typed);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < code.size();) {
    const auto point = nextCodePoint(code, i);
    if (!point || !isVisible(*point) || ++characters > kMaxRoomCodeLength) return std::nullopt;
  }
  if (code.empty()) return std::nullopt;
  return code;
}

}  // namespace brivana::peer
