#pragma once
// The virtual background rooms and their categories.
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace brivana::looks {

struct BackgroundCategory {
  std::string id;
  std::string label;
};

struct VirtualBackground {
  std::string id;
  std::string name;
  std::string category;
  std::string swatch;
  std::string prompt;  // the room description sent to the engine
};

const std::vector<BackgroundCategory>& backgroundCategories();
const std::vector<VirtualBackground>& virtualBackgrounds();
const BackgroundCategory* findBackgroundCategory(std::string_view id);
const VirtualBackground* findBackground(std::string_view id);
// The room with the id, else the first.
const VirtualBackground& backgroundOrDefault(std::string_view id);

// Both tables, for the shell to read once.
Json backgroundsToJson();

}  // namespace brivana::looks
