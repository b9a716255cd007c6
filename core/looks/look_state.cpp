#include "looks/look_state.h"

namespace brivana {

namespace {
constexpr size_t kMaxUploadedAvatars = 12;
}

Json readUploadedAvatars(const std::optional<std::string>& storedText) {
  auto parsed = storedText ? parseJson(*storedText) : std::nullopt;
  Json avatars = Json::array();
  if (parsed && parsed->is_array())
    for (const auto& avatar : *parsed)
      if (avatar.is_object() && avatars.size() < kMaxUploadedAvatars) avatars.push_back(avatar);
  return avatars;
}

const voice::Persona* activePersona(const LookState& looks) {
  return looks.selectedPresetId ? voice::findPersona(*looks.selectedPresetId) : nullptr;
}

const Json* activeUploadedAvatar(const LookState& looks) {
  if (!looks.activeAvatarId) return nullptr;
  for (const auto& avatar : looks.uploadedAvatars)
    if (textField(avatar, "id") == *looks.activeAvatarId) return &avatar;
  return nullptr;
}

std::optional<protocol::BlobId> uploadedAvatarPicture(const LookState& looks) {
  const Json* avatar = activeUploadedAvatar(looks);
  if (!avatar) return std::nullopt;
  auto blob = textField(*avatar, kAvatarPictureKey);
  return blob.empty() ? std::nullopt : std::optional(blob);
}

std::optional<std::string> avatarImageSource(const LookState& looks, std::string_view origin) {
  if (auto picture = uploadedAvatarPicture(looks)) return picture;
  const auto* persona = activePersona(looks);
  if (persona && !persona->imageUrl.empty()) return std::string(origin) + persona->imageUrl;
  return std::nullopt;
}

}  // namespace brivana
