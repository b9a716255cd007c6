#include "studio/settings.h"

namespace brivana {
namespace {

template <typename T>
void takeIf(const Json& object, const char* key, T& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) field = it->template get<bool>();
  } else {
    if (it->is_string()) field = it->template get<std::string>();
  }
}

constexpr const char* kKnownKeys[] = {"decartApiKey", "decartModel",    "enhancePrompt", "vpsUrl",
                                      "useVpsProxy",  "seedVcEndpoint", "voiceApiKey"};

bool isKnownKey(const std::string& key) {
  for (const char* known : kKnownKeys)
    if (key == known) return true;
  return false;
}

}  // namespace

Json settingsToJson(const StudioSettings& s) {
  Json out = {{"decartApiKey", s.decartApiKey}, {"decartModel", s.decartModel},
              {"enhancePrompt", s.enhancePrompt}, {"vpsUrl", s.vpsUrl},
              {"useVpsProxy", s.useVpsProxy},     {"seedVcEndpoint", s.seedVcEndpoint},
              {"voiceApiKey", s.voiceApiKey}};
  for (const auto& [key, value] : s.extra.items())
    if (!isKnownKey(key)) out[key] = value;
  return out;
}

StudioSettings settingsFromJson(const Json& object) {
  StudioSettings s;
  if (!object.is_object()) return s;
  takeIf(object, "decartApiKey", s.decartApiKey);
  takeIf(object, "decartModel", s.decartModel);
  takeIf(object, "enhancePrompt", s.enhancePrompt);
  takeIf(object, "vpsUrl", s.vpsUrl);
  takeIf(object, "useVpsProxy", s.useVpsProxy);
  takeIf(object, "seedVcEndpoint", s.seedVcEndpoint);
  takeIf(object, "voiceApiKey", s.voiceApiKey);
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
