#include "preferences/settings.h"

namespace brivana {

Json settingsToJson(const StudioSettings& s) { return s; }

StudioSettings settingsFromJson(const Json& object) {
  StudioSettings s;
  protocol::readStored(object, s);
  return s;
}

StudioSettings loadSettings(const std::optional<std::string>& storedText) {
  if (!storedText || storedText->empty()) return {};
  auto parsed = parseJson(*storedText);
  if (!parsed || !parsed->is_object()) return {};
  return settingsFromJson(*parsed);
}

std::string saveSettingsText(const StudioSettings& settings) {
  return jsonText(settingsToJson(settings));
}

}  // namespace brivana
