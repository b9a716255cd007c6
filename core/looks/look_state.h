#pragma once
// What the live output looks like: the persona, the uploaded avatar, the effect, the prompt and
// the background. The Looks subsystem will own this slice; until it arrives the studio holds it.
#include <optional>
#include <string>

#include "protocol/json.h"
#include "voice/catalogue.h"

namespace brivana {

struct CustomBackground {
  std::string name;
  std::string dataUrlRef;  // id of the stored data URL, never the data itself
};

struct LookState {
  Json uploadedAvatars = Json::array();
  std::optional<std::string> activeAvatarId;
  std::optional<std::string> selectedPresetId = voice::personas().front().id;
  std::string selectedEffectId = "fx-none";
  std::string prompt = voice::personas().front().prompt;
  bool backgroundEnabled = false;
  bool backgroundPanelOpen = false;
  std::string backgroundCategory = "office";
  std::string selectedBackgroundId = "bg-exec-office";
  std::optional<CustomBackground> customBackground;
  bool backgroundApplying = false;
};

// The uploaded avatars as stored (none when nothing is stored). A damaged list is an empty
// one; the library never shows more than it keeps.
Json readUploadedAvatars(const std::optional<std::string>& storedText);

const Json* activeUploadedAvatar(const LookState& looks);
// The active uploaded avatar's picture (a data URL), when it has one.
std::optional<std::string> uploadedAvatarPicture(const LookState& looks);
const voice::Persona* activePersona(const LookState& looks);
// The face a cloud engine animates: the persona's portrait as an absolute URL on the page's
// own origin, or none. (Uploaded avatars take precedence once the library has them.)
std::optional<std::string> avatarImageSource(const LookState& looks, std::string_view origin);

}  // namespace brivana
