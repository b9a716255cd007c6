#pragma once
#include <optional>
#include <string>

#include "protocol/generated/preferences.h"
#include "protocol/json.h"

namespace brivana {

inline constexpr const char* kSettingsStorageKey = "brivana.settings.v1";
inline constexpr const char* kUploadedAvatarsStorageKey = "brivana.uploaded_avatars.v1";

using protocol::StudioSettings;

// The record as stored: the known fields and the carried keys.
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
