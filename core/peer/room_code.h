#pragma once
#include <string>

#include "studio/random.h"

namespace brivana::peer {

// No I, O, 0 or 1: codes are read aloud and typed by hand.
inline constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int kRoomCodeLength = 6;

inline std::string generateRoomCode(SeededRandom& random) {
  std::string code;
  for (int i = 0; i < kRoomCodeLength; ++i)
    code += kRoomCodeAlphabet[random.below(kRoomCodeAlphabet.size())];
  return code;
}

}  // namespace brivana::peer
