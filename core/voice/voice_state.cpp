#include "voice/voice_state.h"

namespace brivana {

const voice::RegionalVoice& selectedRegionalVoice(const VoiceState& state) {
  const auto* voice = voice::findVoice(state.selectedRegionalVoiceId);
  return voice ? *voice : voice::regionalVoices().front();
}

ActiveVoice activeVoice(const LookState& looks, const VoiceState& state) {
  const auto& selected = selectedRegionalVoice(state);
  if (state.voiceOverrideId) {
    if (const auto* o = voice::findVoice(*state.voiceOverrideId))
      return {o->cartesiaVoiceId, o->elevenVoiceId, o->name + " (" + o->region + ")"};
  }
  auto orSelected = [](const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
  };
  if (const auto* avatar = activeUploadedAvatar(looks)) {
    return {orSelected(avatar->cartesiaVoiceId, selected.cartesiaVoiceId),
            orSelected(avatar->elevenVoiceId, selected.elevenVoiceId),
            orSelected(avatar->voiceLabel, selected.name) + " (" + orSelected(avatar->voiceRegion, selected.region) +
                ")"};
  }
  if (const auto* persona = activePersona(looks))
    return {orSelected(persona->cartesiaVoiceId, selected.cartesiaVoiceId),
            orSelected(persona->elevenVoiceId, selected.elevenVoiceId),
            orSelected(persona->voiceLabel, selected.name)};
  return {selected.cartesiaVoiceId, selected.elevenVoiceId, selected.name};
}

}  // namespace brivana
