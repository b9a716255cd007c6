#include "studio/settings.h"

#include <variant>

namespace brivana {
namespace {

// The record's fields, once: their stored keys and where each lives in the record.
using Member = std::variant<std::string StudioSettings::*, bool StudioSettings::*>;
struct Field {
  const char* key;
  Member member;
};
const Field kFields[] = {
    {"decartApiKey", &StudioSettings::decartApiKey},
    {"decartModel", &StudioSettings::decartModel},
    {"enhancePrompt", &StudioSettings::enhancePrompt},
    {"vpsUrl", &StudioSettings::vpsUrl},
    {"useVpsProxy", &StudioSettings::useVpsProxy},
    {"seedVcEndpoint", &StudioSettings::seedVcEndpoint},
    {"voiceApiKey", &StudioSettings::voiceApiKey},
};

bool isKnownKey(const std::string& key) {
  for (const auto& f : kFields)
    if (key == f.key) return true;
  return false;
}

}  // namespace

Json settingsToJson(const StudioSettings& s) { return s; }

StudioSettings settingsFromJson(const Json& object) {
  StudioSettings s;
  if (!object.is_object()) return s;
  for (const auto& f : kFields) {
    auto it = object.find(f.key);
    if (it == object.end()) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(s.*member)>;
          if constexpr (std::is_same_v<T, bool>) {
            if (it->is_boolean()) s.*member = it->template get<bool>();
          } else {
            if (it->is_string()) s.*member = it->template get<std::string>();
          }
        },
        f.member);
  }
  for (const auto& [key, value] : object.items())
    if (!isKnownKey(key)) s.extra[key] = value;
  return s;
}

StudioSettings loadSettings(const std::optional<std::string>& storedText) {
  if (!storedText || storedText->empty()) return {};
  auto parsed = parseJson(*storedText);
  if (!parsed || !parsed->is_object()) return {};
  return settingsFromJson(*parsed);
}

std::string saveSettingsText(const StudioSettings& settings) {
  return settingsToJson(settings).dump();
}

}  // namespace brivana
