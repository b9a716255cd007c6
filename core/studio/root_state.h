#pragma once
// Everything the studio knows, with its initial values. Media objects live in the shell and
// appear here as the handles the shell named them by.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine_kind.h"
#include "protocol/json.h"
#include "studio/settings.h"
#include "studio/toasts.h"
#include "voice/catalogue.h"

namespace brivana {

struct ProviderFlags {
  bool decart = false;
  bool openai = false;
  bool gemini = false;
  bool cartesia = false;
  bool elevenlabs = false;
  bool fal = false;
  bool simli = false;
  bool personalive = false;
  bool seedVc = false;
  std::optional<std::string> falLiveModel;
  bool operator==(const ProviderFlags&) const = default;
};
// Flags the backend leaves out, or sends as anything but true, count as false.
ProviderFlags providerFlagsFromJson(const Json& json);
Json providerFlagsToJson(const ProviderFlags& flags);

inline constexpr const char* kDefaultFalLiveModel = "vast/eden-live-14b-video";

struct BackendSession {
  std::optional<std::string> authToken;
  ProviderFlags providers;
};

enum class EngineMode { Demo, Decart };
NLOHMANN_JSON_SERIALIZE_ENUM(EngineMode, {{EngineMode::Demo, "demo"}, {EngineMode::Decart, "decart"}})
enum class WorkspaceMode { LiveCam, TalkingVideo };
NLOHMANN_JSON_SERIALIZE_ENUM(WorkspaceMode, {{WorkspaceMode::LiveCam, "live-cam"},
                                             {WorkspaceMode::TalkingVideo, "talking-video"}})
enum class InspectorTab { Avatar, Effects, Voice, Room };
NLOHMANN_JSON_SERIALIZE_ENUM(InspectorTab, {{InspectorTab::Avatar, "avatar"},
                                            {InspectorTab::Effects, "effects"},
                                            {InspectorTab::Voice, "voice"},
                                            {InspectorTab::Room, "room"}})
enum class ViewMode { Ai, Original };
NLOHMANN_JSON_SERIALIZE_ENUM(ViewMode, {{ViewMode::Ai, "ai"}, {ViewMode::Original, "original"}})
enum class GpuAvatarMode { LivePortrait, FaceSwapHd };
NLOHMANN_JSON_SERIALIZE_ENUM(GpuAvatarMode, {{GpuAvatarMode::LivePortrait, "liveportrait"},
                                             {GpuAvatarMode::FaceSwapHd, "faceswap_hd"}})
enum class TelemetryState { Idle, Connecting, Live, Error };
NLOHMANN_JSON_SERIALIZE_ENUM(TelemetryState, {{TelemetryState::Idle, "idle"},
                                              {TelemetryState::Connecting, "connecting"},
                                              {TelemetryState::Live, "live"},
                                              {TelemetryState::Error, "error"}})
enum class RoomStatus { Disconnected, Connecting, Waiting, Connected, Error };
NLOHMANN_JSON_SERIALIZE_ENUM(RoomStatus, {{RoomStatus::Disconnected, "disconnected"},
                                          {RoomStatus::Connecting, "connecting"},
                                          {RoomStatus::Waiting, "waiting"},
                                          {RoomStatus::Connected, "connected"},
                                          {RoomStatus::Error, "error"}})

struct LiveTelemetry {
  TelemetryState state = TelemetryState::Idle;
  double fps = 0;
  double latencyMs = 0;
  std::string resolution = "1280x720";
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LiveTelemetry, state, fps, latencyMs, resolution)

struct MediaDevice {
  std::string deviceId;
  std::string label;
  std::string groupId;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaDevice, deviceId, label, groupId)

struct CustomBackground {
  std::string name;
  std::string dataUrlRef;  // id of the stored data URL, never the data itself
};

inline constexpr size_t kMicBands = 16;
inline constexpr double kMicLevelRest = 0.08;

enum class AccountStatus { SignedOut, Confirming, SigningIn, SignedIn };
NLOHMANN_JSON_SERIALIZE_ENUM(AccountStatus, {{AccountStatus::SignedOut, "signedOut"},
                                             {AccountStatus::Confirming, "confirming"},
                                             {AccountStatus::SigningIn, "signingIn"},
                                             {AccountStatus::SignedIn, "signedIn"}})

// The backend sign-in as the account section shows it. The token itself is `authToken`.
struct AccountState {
  AccountStatus status = AccountStatus::SignedOut;
  std::string email;
  std::optional<std::string> error;  // the last sign-in's failure, shown under the form
  bool creatingAccount = false;      // the running request creates an account
  // Whether the session outlives the run: unknown until the credential store answers.
  std::optional<bool> credentialStore;
  // Whether the backend at `vpsUrl` takes new accounts; unknown until it answers.
  std::optional<bool> signUpOpen;
  bool unreachableReported = false;
};

// A recording from the moment its recorder is asked for until its file is saved. Only one
// exists at a time: a new one starts once the last one's file has been saved.
enum class RecordingPhase { Starting, Recording, Finishing, Saving };
struct RecordingTake {
  std::string id;
  RecordingPhase phase = RecordingPhase::Starting;
  std::string downloadId;  // once saving
};

struct RootState {
  bool settingsLoaded = false;
  StudioSettings settings;
  std::optional<std::string> authToken;
  ProviderFlags providers;
  WorkspaceMode workspaceMode = WorkspaceMode::LiveCam;
  EngineMode engineMode = EngineMode::Demo;
  bool inspectorOpen = true;
  InspectorTab activeTab = InspectorTab::Avatar;
  bool settingsOpen = false;
  bool obsMode = false;
  ViewMode viewMode = ViewMode::Ai;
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
  bool isRecording = false;  // the take is in its Recording phase
  int recordSeconds = 0;
  std::optional<RecordingTake> recording;
  ToastQueue toastQueue;

  AccountState account;

  // Preferences dialog: a new generation on every open and close recreates the view.
  int settingsDrawerGeneration = 0;
  bool connectionChecking = false;
  std::optional<std::string> connectionResult;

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
// A cloud engine is available.
bool hasDecartKey(const ProviderFlags& providers);
// The pose can be re-locked only on the cloud live engine: the one running, or while nothing
// runs, the one the provider flags would choose.
bool canRelockPose(const RootState& state);
// Whether the stage and status describe a cloud engine: the one running, else the setting.
bool describesCloudEngine(const RootState& state);
// The face a cloud engine animates: the persona's portrait as an absolute URL on the page's
// own origin, or none. (Uploaded avatars take precedence once the library has them.)
std::optional<std::string> avatarImageSource(const RootState& state, std::string_view origin);

}  // namespace brivana
