#pragma once
// What the live output looks like: the persona, the uploaded avatars, the effect, the prompt and
// the background, and the values derived from them. The Looks subsystem owns this slice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/generated/blobs.h"
#include "protocol/json.h"
#include "runtime/blob_table.h"
#include "voice/catalogue.h"

namespace brivana {

inline constexpr size_t kMaxUploadedAvatars = 12;
inline constexpr const char* kUploadedAvatarLookText =
    "Transform the person seamlessly to match the uploaded reference avatar, photorealistic lighting, "
    "accurate lip sync and natural expressions";

struct UploadedAvatar {
  std::string id;
  std::string name;
  // The picture as stored, held once in the core's blob table; none while it is still text.
  std::optional<BlobId> picture;
  // The stored data URL of a picture that does not decode, written back as it was read.
  std::string storedDataUrl;
  std::string voiceGender;  // "female" or "male"
  std::string cartesiaVoiceId;
  std::string elevenVoiceId;
  std::string voiceLabel;
  std::string voiceRegion;
  std::string voiceAccentSearch;  // not stored
};

struct CustomBackground {
  std::string name;
  BlobId picture;  // the shell's blob of the chosen file
};

struct LookState {
  std::vector<UploadedAvatar> uploadedAvatars;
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

// The uploaded avatars as stored (none when nothing is stored), their pictures still as text. A
// list that does not read as a JSON array is an empty one; entries that are no objects are
// skipped, and the library never holds more than it keeps.
std::vector<UploadedAvatar> readUploadedAvatars(const std::optional<std::string>& storedText);
// The text stored for the first twelve entries: the stored fields only, in their stored order,
// each picture as a data URL again.
std::string uploadedAvatarsText(const std::vector<UploadedAvatar>& avatars, const BlobTable& blobs);

const UploadedAvatar* activeUploadedAvatar(const LookState& looks);
// The active uploaded avatar's stored picture, when it has one.
std::optional<BlobId> uploadedAvatarPicture(const LookState& looks);
const voice::Persona* activePersona(const LookState& looks);
// The face an engine animates: the active uploaded avatar's stored picture (a blob id: the
// upload drawn at most kStoredPictureMaxSide on its long side, which every engine takes), else the
// persona's portrait as an absolute URL on the page's own origin, or none.
std::optional<std::string> avatarImageSource(const LookState& looks, std::string_view origin);

// The background handed to engines: a room's description or a picture, never both.
std::optional<std::string> backgroundPrompt(const LookState& looks);
std::optional<BlobId> backgroundImage(const LookState& looks);
// "Off", the picture's name cut to 14 characters, or the room's name.
std::string backgroundLabel(const LookState& looks);

}  // namespace brivana
