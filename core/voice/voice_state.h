#pragma once
// The voice the studio speaks with and whether the live avatar voice runs. The voice output,
// phrase capture and live voice subsystems will own this slice; until they arrive the studio
// holds it.
#include <optional>
#include <string>

#include "looks/look_state.h"
#include "protocol/json.h"
#include "voice/catalogue.h"

namespace brivana {

struct VoiceState {
  std::string selectedRegionalVoiceId = voice::regionalVoices().front().id;
  std::optional<std::string> voiceOverrideId;
  bool translationActive = false;  // the live avatar voice runs
  std::string voiceMode = "elevenlabs";
  std::optional<Json> voiceSample;
  bool useClonedVoice = false;
  bool syncingVoice = false;
  std::optional<std::string> playingVoiceKey, loadingVoiceKey;
};

const voice::RegionalVoice& selectedRegionalVoice(const VoiceState& voice);

// The active voice for the current look: an explicit choice, else the uploaded avatar's, else
// the persona's, else the selected regional voice.
struct ActiveVoice {
  std::string cartesiaVoiceId;
  std::string elevenVoiceId;
  std::string label;
};
ActiveVoice activeVoice(const LookState& looks, const VoiceState& voice);

}  // namespace brivana
