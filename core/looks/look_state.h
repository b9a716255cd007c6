#pragma once
// What the live output looks like: the persona, the uploaded avatar, the effect, the prompt and
// the background. The Looks subsystem will own this slice; until it arrives the studio holds it.
#include <optional>
#include <string>

#include "protocol/generated/blobs.h"
#include "protocol/json.h"
#include "voice/catalogue.h"

namespace brivana {

struct CustomBackground {
  std::string name;
  std::string dataUrlRef;  // id of the stored data URL, never the data itself
};

inline constexpr const char* kAvatarDataUrlKey = "dataUrl";
inline constexpr const char* kAvatarPictureKey = "pictureBlob";

struct LookState {
  // The uploaded avatars as stored, except that each picture is in the core's blob table and
  // the entry holds its id under kAvatarPictureKey instead of the data URL (one that does not
  // decode stays as it was); writing the list back encodes the pictures again.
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
// The active uploaded avatar's picture, when it has one.
std::optional<protocol::BlobId> uploadedAvatarPicture(const LookState& looks);
const voice::Persona* activePersona(const LookState& looks);
// The face a cloud engine animates: the active uploaded avatar's picture (a blob id), else the
// persona's portrait as an absolute URL on the page's own origin, or none.
std::optional<std::string> avatarImageSource(const LookState& looks, std::string_view origin);

}  // namespace brivana
