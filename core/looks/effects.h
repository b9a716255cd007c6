#pragma once
// Live effects and how a look text and an effect become one prompt.
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace brivana::looks {

struct LiveEffect {
  std::string id;
  std::string name;
  std::string shortcut;
  std::string keyDigit;
  std::string description;
  std::string promptAddon;
  std::string swatch;
  std::string demoFilter;
  std::string demoTint;
};

inline constexpr std::string_view kNoEffectId = "fx-none";

const std::vector<LiveEffect>& liveEffects();
// The effect with the id, else the first (no style).
const LiveEffect& effectOrDefault(std::string_view id);
const LiveEffect* findEffectByDigit(std::string_view digit);

// The trimmed look text, followed by ", " and the effect's addition when it has one.
std::string composePrompt(std::string_view lookText, const LiveEffect* effect);

Json effectsToJson();

}  // namespace brivana::looks
