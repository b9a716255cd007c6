#pragma once
// Everything the studio knows, with its initial values. Media objects live in the shell and
// appear here as the handles the shell named them by.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine_kind.h"
#include "studio/account.h"
#include "protocol/generated/layout.h"
#include "protocol/generated/live_session.h"
#include "protocol/generated/peer.h"
#include "protocol/generated/preferences.h"
#include "protocol/json.h"
#include "studio/settings.h"
#include "studio/toasts.h"
#include "voice/catalogue.h"

namespace brivana {

inline constexpr const char* kDefaultFalLiveModel = "vast/eden-live-14b-video";

using protocol::EngineMode;
using protocol::GpuAvatarMode;
using protocol::InspectorTab;
using protocol::LiveTelemetry;
using protocol::MediaDevice;
using protocol::RoomStatus;
using protocol::TelemetryState;
using protocol::ViewMode;
using protocol::WorkspaceMode;

struct CustomBackground {
  std::string name;
  std::string dataUrlRef;  // id of the stored data URL, never the data itself
};

inline constexpr size_t kMicBands = 16;
inline constexpr double kMicLevelRest = 0.08;

struct RootState {
  EngineMode engineMode = EngineMode::Demo;
  std::optional<std::string> rawStream;  // stream handles
  std::optional<std::string> aiStream;
  bool micEnabled = true;
  bool camEnabled = true;
  bool mirror = true;
  std::vector<MediaDevice> cameras, mics, audioOutputs;
  std::string selectedCameraId, selectedMicId, selectedOutputId;
  std::array<double, kMicBands> micLevels = filledMicLevels();
  LiveTelemetry telemetry;
  // The engine the running Go Live started, from its connect until stop-all. Labels describe
  // it rather than the engine mode, which may change while it runs.
  std::optional<engines::EngineKind> sessionEngine;
  GpuAvatarMode gpuAvatarMode = GpuAvatarMode::LivePortrait;
  bool isRelockingPose = false;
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
  std::string selectedRegionalVoiceId = voice::regionalVoices().front().id;
  std::optional<std::string> voiceOverrideId;
  bool translationActive = false;
  std::string voiceMode = "elevenlabs";
  std::optional<Json> voiceSample;
  bool useClonedVoice = false;
  bool syncingVoice = false;
  std::optional<std::string> playingVoiceKey, loadingVoiceKey;
  std::string roomCode;
  RoomStatus roomStatus = RoomStatus::Disconnected;
  std::string roomDetail;
  std::optional<std::string> remotePeerStream;


  static std::array<double, kMicBands> filledMicLevels() {
    std::array<double, kMicBands> levels;
    levels.fill(kMicLevelRest);
    return levels;
  }
};

// ---- derived values ----
// The active voice for the current look: an explicit choice, else the uploaded avatar's, else
// the persona's, else the selected regional voice.
struct ActiveVoice {
  std::string cartesiaVoiceId;
  std::string elevenVoiceId;
  std::string label;
};
ActiveVoice activeVoice(const RootState& state);
const Json* activeUploadedAvatar(const RootState& state);
// The active uploaded avatar's picture (a data URL), when it has one.
std::optional<std::string> uploadedAvatarPicture(const RootState& state);
const voice::Persona* activePersona(const RootState& state);
const voice::RegionalVoice& selectedRegionalVoice(const RootState& state);
bool isLive(const RootState& state);
bool isConnecting(const RootState& state);
// The pose can be re-locked only on the cloud live engine: the one running, or while nothing
// runs, the one the provider flags would choose.
bool canRelockPose(const RootState& state, const ProviderFlags& providers);
// Whether the stage and status describe a cloud engine: the one running, else the setting.
bool describesCloudEngine(const RootState& state);
// The face a cloud engine animates: the persona's portrait as an absolute URL on the page's
// own origin, or none. (Uploaded avatars take precedence once the library has them.)
std::optional<std::string> avatarImageSource(const RootState& state, std::string_view origin);

}  // namespace brivana
