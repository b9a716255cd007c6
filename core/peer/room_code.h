#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "runtime/random.h"

namespace brivana::peer {

// No I, O, 0 or 1: codes are read aloud and typed by hand.
inline constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int kRoomCodeLength = 6;
inline constexpr std::size_t kMaxRoomCodeLength = 12;  // characters

inline std::string generateRoomCode(SeededRandom& random) {
  std::string code;
  for (int i = 0; i < kRoomCodeLength; ++i)
    code += kRoomCodeAlphabet[random.below(kRoomCodeAlphabet.size())];
  return code;
}

// A room code as typed, the way both studios and the server compare it: trimmed, and its ASCII
// letters upper-cased.
std::string upperCasedRoomCode(std::string_view typed);

// The code a room is known by: the upper-cased code when it is one. Generated codes use the
// alphabet above, but two people may agree on any code of 1 to 12 visible characters; none for
// an empty or longer code, or one holding white space, control characters or text that is not
// UTF-8.
std::optional<std::string> normaliseRoomCode(std::string_view typed);

}  // namespace brivana::peer
