#pragma once
// The fixed tables shared by voice, looks and talking video: regional voices, personas and
// speech languages. Lookups are first-match in table order.
#include <string>
#include <vector>

#include "protocol/json.h"

namespace brivana::voice {

struct RegionalVoice {
  std::string id;
  std::string cartesiaVoiceId;
  std::string elevenVoiceId;
  std::string accentSearch;  // "" where the accent needs no steering
  std::string accentGroup;
  std::string name;
  std::string gender;  // "female" or "male"
  std::string region;
  std::string accentLabel;
  std::string sampleLine;
};

struct Persona {
  std::string id;
  std::string name;
  std::string role;
  std::string imageUrl;
  std::string description;
  std::string prompt;
  std::string swatch;
  std::string demoFilter;
  std::string demoTint;
  std::string cartesiaVoiceId;
  std::string elevenVoiceId;
  std::string voiceLabel;
  std::string voiceSampleLine;
  // The portrait at 256×256 beside it in thumbnails/, for where it is shown small: a web view
  // keeps a picture decoded at its full size however small it draws it.
  std::string thumbnailUrl = thumbnailOf(imageUrl);

 private:
  static std::string thumbnailOf(const std::string& imageUrl) {
    const auto slash = imageUrl.rfind('/') + 1;
    return imageUrl.substr(0, slash) + "thumbnails/" + imageUrl.substr(slash);
  }
};

struct SpeechLanguage {
  std::string code;
  std::string label;
};

const std::vector<RegionalVoice>& regionalVoices();
const std::vector<Persona>& personas();
const std::vector<SpeechLanguage>& speechLanguages();

const RegionalVoice* findVoice(std::string_view id);
const RegionalVoice* findVoiceByCartesiaId(std::string_view cartesiaVoiceId);
const Persona* findPersona(std::string_view id);
const SpeechLanguage* findLanguageByLabel(std::string_view label);

// "female" or "male" for a provider voice id (Cartesia or ElevenLabs) of the catalogue or of a
// persona, else "". A persona's own voice takes the gender of its paired catalogue voice.
std::string genderOfVoiceId(std::string_view voiceId);

// All three tables, for the shell to read once.
Json cataloguesToJson();

}  // namespace brivana::voice
