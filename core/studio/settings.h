#pragma once
#include <optional>
#include <string>

#include "protocol/json.h"

namespace brivana {

inline constexpr const char* kSettingsStorageKey = "brivana.settings.v1";
inline constexpr const char* kUploadedAvatarsStorageKey = "brivana.uploaded_avatars.v1";
// The reference backend that `./studio run` starts on this machine.
inline constexpr const char* kDefaultVpsUrl = "http://127.0.0.1:8787";

struct StudioSettings {
  std::string decartApiKey;
  std::string decartModel = "lucy-2.6";
  bool enhancePrompt = true;
  std::string vpsUrl = kDefaultVpsUrl;
  bool useVpsProxy = false;
  std::string seedVcEndpoint;
  std::string voiceApiKey;
  // Stored keys this version does not know, carried along so a newer or older studio's
  // settings survive being saved by this one.
  Json extra = Json::object();

  bool operator==(const StudioSettings&) const = default;
};

// The record as stored: the known fields in their order, then the carried keys.
Json settingsToJson(const StudioSettings& settings);
// Lays the object's keys over the defaults. A known key holding a value of the wrong type
// keeps its default, so a damaged field cannot break the calls that read it.
StudioSettings settingsFromJson(const Json& object);

// The stored text under the settings key (none when nothing is stored) to the record;
// never fails: anything unreadable gives the defaults.
StudioSettings loadSettings(const std::optional<std::string>& storedText);
// The text to store for the record.
std::string saveSettingsText(const StudioSettings& settings);

}  // namespace brivana
