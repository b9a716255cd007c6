#include "studio/root_state.h"

namespace brivana {

const voice::Persona* activePersona(const RootState& state) {
  return state.selectedPresetId ? voice::findPersona(*state.selectedPresetId) : nullptr;
}

const voice::RegionalVoice& selectedRegionalVoice(const RootState& state) {
  const auto* voice = voice::findVoice(state.selectedRegionalVoiceId);
  return voice ? *voice : voice::regionalVoices().front();
}

bool isLive(const RootState& state) { return state.telemetry.state == TelemetryState::Live; }
bool isConnecting(const RootState& state) {
  return state.telemetry.state == TelemetryState::Connecting;
}

bool canRelockPose(const RootState& state, const ProviderFlags& p) {
  if (state.sessionEngine) return *state.sessionEngine == engines::EngineKind::Cloud;
  // Simli comes before fal in the engine choice, so it too keeps the cloud engine out.
  return state.engineMode == EngineMode::Decart && p.fal && !p.decart && !p.personalive &&
         !p.simli;
}

bool describesCloudEngine(const RootState& state) {
  if (state.sessionEngine) return *state.sessionEngine != engines::EngineKind::Demo;
  return state.engineMode == EngineMode::Decart;
}

const Json* activeUploadedAvatar(const RootState& state) {
  if (!state.activeAvatarId) return nullptr;
  for (const auto& avatar : state.uploadedAvatars)
    if (textField(avatar, "id") == *state.activeAvatarId) return &avatar;
  return nullptr;
}

ActiveVoice activeVoice(const RootState& state) {
  const auto& selected = selectedRegionalVoice(state);
  if (state.voiceOverrideId) {
    if (const auto* o = voice::findVoice(*state.voiceOverrideId))
      return {o->cartesiaVoiceId, o->elevenVoiceId, o->name + " (" + o->region + ")"};
  }
  auto orSelected = [](const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
  };
  if (const Json* avatar = activeUploadedAvatar(state)) {
    return {orSelected(textField(*avatar, "cartesiaVoiceId"), selected.cartesiaVoiceId),
            orSelected(textField(*avatar, "elevenVoiceId"), selected.elevenVoiceId),
            orSelected(textField(*avatar, "voiceLabel"), selected.name) + " (" +
                orSelected(textField(*avatar, "voiceRegion"), selected.region) + ")"};
  }
  if (const auto* persona = activePersona(state))
    return {orSelected(persona->cartesiaVoiceId, selected.cartesiaVoiceId),
            orSelected(persona->elevenVoiceId, selected.elevenVoiceId),
            orSelected(persona->voiceLabel, selected.name)};
  return {selected.cartesiaVoiceId, selected.elevenVoiceId, selected.name};
}

std::optional<std::string> uploadedAvatarPicture(const RootState& state) {
  const Json* avatar = activeUploadedAvatar(state);
  if (!avatar) return std::nullopt;
  auto url = textField(*avatar, "dataUrl");
  return url.empty() ? std::nullopt : std::optional(url);
}

std::optional<std::string> avatarImageSource(const RootState& state, std::string_view origin) {
  if (auto picture = uploadedAvatarPicture(state)) return picture;
  const auto* persona = activePersona(state);
  if (persona && !persona->imageUrl.empty()) return std::string(origin) + persona->imageUrl;
  return std::nullopt;
}

}  // namespace brivana
