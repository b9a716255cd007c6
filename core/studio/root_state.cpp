#include "studio/root_state.h"

namespace brivana {

namespace {
struct FlagField {
  const char* key;
  bool ProviderFlags::*field;
};
constexpr FlagField kFlagFields[] = {
    {"decart", &ProviderFlags::decart},         {"openai", &ProviderFlags::openai},
    {"gemini", &ProviderFlags::gemini},         {"cartesia", &ProviderFlags::cartesia},
    {"elevenlabs", &ProviderFlags::elevenlabs}, {"fal", &ProviderFlags::fal},
    {"simli", &ProviderFlags::simli},           {"personalive", &ProviderFlags::personalive},
    {"seedVc", &ProviderFlags::seedVc},
};
}  // namespace

ProviderFlags providerFlagsFromJson(const Json& json) {
  ProviderFlags flags;
  if (!json.is_object()) return flags;
  for (const auto& f : kFlagFields) {
    auto it = json.find(f.key);
    flags.*f.field = it != json.end() && it->is_boolean() && it->get<bool>();
  }
  auto model = json.find("falLiveModel");
  if (model != json.end() && model->is_string() && !model->get<std::string>().empty())
    flags.falLiveModel = model->get<std::string>();
  return flags;
}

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

bool hasDecartKey(const ProviderFlags& p) { return p.personalive || p.simli || p.fal || p.decart; }

bool canRelockPose(const RootState& state) {
  if (state.sessionEngine) return *state.sessionEngine == engines::EngineKind::Cloud;
  const auto& p = state.providers;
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

std::optional<protocol::BlobId> uploadedAvatarPicture(const RootState& state) {
  const Json* avatar = activeUploadedAvatar(state);
  if (!avatar) return std::nullopt;
  auto blob = textField(*avatar, kAvatarPictureKey);
  return blob.empty() ? std::nullopt : std::optional(blob);
}

std::optional<std::string> avatarImageSource(const RootState& state, std::string_view origin) {
  if (auto picture = uploadedAvatarPicture(state)) return picture;
  const auto* persona = activePersona(state);
  if (persona && !persona->imageUrl.empty()) return std::string(origin) + persona->imageUrl;
  return std::nullopt;
}

}  // namespace brivana
