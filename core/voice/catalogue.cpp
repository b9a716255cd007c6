#include "voice/catalogue.h"

namespace brivana::voice {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RegionalVoice, id, cartesiaVoiceId, elevenVoiceId, accentSearch,
                                   accentGroup, name, gender, region, accentLabel, sampleLine)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Persona, id, name, role, imageUrl, thumbnailUrl, description, prompt, swatch,
                                   demoFilter, demoTint, cartesiaVoiceId, elevenVoiceId, voiceLabel,
                                   voiceSampleLine)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SpeechLanguage, code, label)

namespace {
template <typename T, typename Pred>
const T* findFirst(const std::vector<T>& table, Pred pred) {
  for (const auto& entry : table)
    if (pred(entry)) return &entry;
  return nullptr;
}
}  // namespace

const RegionalVoice* findVoice(std::string_view id) {
  return findFirst(regionalVoices(), [&](const RegionalVoice& v) { return v.id == id; });
}
const RegionalVoice* findVoiceByCartesiaId(std::string_view cartesiaVoiceId) {
  return findFirst(regionalVoices(),
                   [&](const RegionalVoice& v) { return v.cartesiaVoiceId == cartesiaVoiceId; });
}
const Persona* findPersona(std::string_view id) {
  return findFirst(personas(), [&](const Persona& p) { return p.id == id; });
}
const SpeechLanguage* findLanguageByLabel(std::string_view label) {
  return findFirst(speechLanguages(), [&](const SpeechLanguage& l) { return l.label == label; });
}

std::string genderOfVoiceId(std::string_view voiceId) {
  if (voiceId.empty()) return "";
  auto byId = [](std::string_view id) {
    return findFirst(regionalVoices(), [&](const RegionalVoice& v) {
      return v.cartesiaVoiceId == id || v.elevenVoiceId == id;
    });
  };
  if (const auto* voice = byId(voiceId)) return voice->gender;
  for (const auto& p : personas()) {
    if (p.cartesiaVoiceId != voiceId && p.elevenVoiceId != voiceId) continue;
    for (const auto& id : {p.cartesiaVoiceId, p.elevenVoiceId})
      if (const auto* voice = byId(id)) return voice->gender;
  }
  return "";
}

Json cataloguesToJson() {
  Json voices = Json::array();
  for (const auto& v : regionalVoices()) {
    Json entry = v;
    // An absent accent keyword is absent, not empty, for the readers of the record.
    if (v.accentSearch.empty()) entry.erase("accentSearch");
    voices.push_back(entry);
  }
  return {{"regionalVoices", voices}, {"personas", personas()}, {"speechLanguages", speechLanguages()}};
}

}  // namespace brivana::voice
