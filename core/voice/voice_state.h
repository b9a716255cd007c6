#pragma once
// The voice the studio speaks with, the user's own voice sample and whether the live avatar
// voice runs: LiveVoice's slice.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/generated/blobs.h"
#include "protocol/generated/voice.h"

#include "looks/look_state.h"
#include "protocol/json.h"
#include "voice/catalogue.h"

namespace brivana {

// A clip of the user's own voice, loaded from a file (held by the shell as `blob`) and, once
// registered, known to the backend and perhaps cloned by a provider.
struct VoiceSample {
  std::string id;  // "voice-" and the load time
  std::string name;
  protocol::BlobId blob;
  std::string mimeType;
  double durationSec = 0;
  std::int64_t sizeBytes = 0;
  std::optional<std::string> remoteVoiceId, cartesiaVoiceId, elevenVoiceId;
};

struct VoiceState {
  std::string selectedRegionalVoiceId = voice::regionalVoices().front().id;
  std::optional<std::string> voiceOverrideId;
  bool translationActive = false;  // the live avatar voice runs
  protocol::VoiceMode voiceMode = protocol::VoiceMode::Elevenlabs;
  std::optional<VoiceSample> voiceSample;
  bool useClonedVoice = false;  // the cloned voice replaces the avatar voice
  bool syncingVoice = false;    // a registration runs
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
