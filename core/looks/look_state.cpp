#include "looks/look_state.h"

#include "looks/backgrounds.h"
#include "runtime/text.h"

namespace brivana {

std::vector<UploadedAvatar> readUploadedAvatars(const std::optional<std::string>& storedText) {
  auto parsed = storedText ? parseJson(*storedText) : std::nullopt;
  std::vector<UploadedAvatar> avatars;
  if (!parsed || !parsed->is_array()) return avatars;
  for (const auto& stored : *parsed) {
    if (!stored.is_object() || avatars.size() == kMaxUploadedAvatars) continue;
    UploadedAvatar avatar;
    avatar.id = textField(stored, "id");
    avatar.name = textField(stored, "name");
    avatar.storedDataUrl = textField(stored, "dataUrl");
    avatar.voiceGender = textField(stored, "voiceGender");
    avatar.cartesiaVoiceId = textField(stored, "cartesiaVoiceId");
    avatar.elevenVoiceId = textField(stored, "elevenVoiceId");
    avatar.voiceLabel = textField(stored, "voiceLabel");
    avatar.voiceRegion = textField(stored, "voiceRegion");
    avatars.push_back(std::move(avatar));
  }
  return avatars;
}

std::string uploadedAvatarsText(const std::vector<UploadedAvatar>& avatars, const BlobTable& blobs) {
  // Older studios read the same fields in the same order.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < avatars.size() && i < kMaxUploadedAvatars; ++i) {
    const auto& a = avatars[i];
    const Blob* picture = a.picture ? blobs.find(*a.picture) : nullptr;
    list.push_back({{"id", a.id},
                    {"name", a.name},
                    {"dataUrl", picture ? encodeDataUrl(*picture) : a.storedDataUrl},
                    {"voiceGender", a.voiceGender},
                    {"cartesiaVoiceId", a.cartesiaVoiceId},
                    {"elevenVoiceId", a.elevenVoiceId},
                    {"voiceLabel", a.voiceLabel},
                    {"voiceRegion", a.voiceRegion}});
  }
  return jsonText(list);
}

const voice::Persona* activePersona(const LookState& looks) {
  return looks.selectedPresetId ? voice::findPersona(*looks.selectedPresetId) : nullptr;
}

const UploadedAvatar* activeUploadedAvatar(const LookState& looks) {
  if (!looks.activeAvatarId) return nullptr;
  for (const auto& avatar : looks.uploadedAvatars)
    if (avatar.id == *looks.activeAvatarId) return &avatar;
  return nullptr;
}

std::optional<BlobId> uploadedAvatarPicture(const LookState& looks) {
  const auto* avatar = activeUploadedAvatar(looks);
  return avatar ? avatar->picture : std::nullopt;
}

std::optional<std::string> avatarImageSource(const LookState& looks, std::string_view origin) {
  if (const auto* avatar = activeUploadedAvatar(looks)) {
    if (avatar->picture) return avatar->picture;
  }
  const auto* persona = activePersona(looks);
  if (persona && !persona->imageUrl.empty()) return std::string(origin) + persona->imageUrl;
  return std::nullopt;
}

std::optional<std::string> backgroundPrompt(const LookState& looks) {
  if (!looks.backgroundEnabled || looks.customBackground) return std::nullopt;
  return looks::backgroundOrDefault(looks.selectedBackgroundId).prompt;
}

std::optional<BlobId> backgroundImage(const LookState& looks) {
  if (!looks.backgroundEnabled || !looks.customBackground) return std::nullopt;
  return looks.customBackground->picture;
}

std::string backgroundLabel(const LookState& looks) {
  if (!looks.backgroundEnabled) return "Off";
  if (looks.customBackground) return std::string(firstCodePoints(looks.customBackground->name, 14));
  return looks::backgroundOrDefault(looks.selectedBackgroundId).name;
}

}  // namespace brivana
