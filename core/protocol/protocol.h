#pragma once
// The events the shell sends into the core and the commands the core asks the shell to run.
// Every kind has a `kType` name; the JSON form is the struct's fields plus "type".
// web/src/core/protocol.ts mirrors these; the contract test keeps the two in agreement.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json.h"

namespace brivana::protocol {

// ---- events: shell → core ----

// What the platform offers, reported once at start.
struct PlatformCapabilities {
  bool mediaCapture = false;       // getUserMedia
  bool enumerateDevices = false;   // enumerateDevices
  bool recorderVp9Opus = false;    // MediaRecorder supports "video/webm;codecs=vp9,opus"
};

// The page has loaded; the core starts the studio.
struct Start {
  static constexpr const char* kType = "start";
  uint32_t seed = 0;    // seeds the core's random source
  std::string origin;   // the interface's own origin, e.g. "brivana://studio"
  PlatformCapabilities capabilities;
};
// Answer to StorageRead; value is none when the key holds nothing or reading failed.
struct StorageLoaded {
  static constexpr const char* kType = "storageLoaded";
  std::string key;
  std::optional<std::string> value;
};
struct TimerFired {
  static constexpr const char* kType = "timerFired";
  std::string id;
};
// Answer to HttpRequest. status is 0 when the request never got an answer.
struct HttpResponse {
  static constexpr const char* kType = "httpResponse";
  std::string requestId;
  int status = 0;
  std::string body;
  bool networkError = false;
};
// The preferences dialog saved its working copy.
struct SettingsSaved {
  static constexpr const char* kType = "settingsSaved";
  Json settings = Json::object();
};

// ---- media facts ----

struct MediaStreamInfo {
  std::string id;
  int audioTracks = 0;
  int videoTracks = 0;
};
// Answer to MediaCapture: none when capture failed for any reason.
struct MediaCaptured {
  static constexpr const char* kType = "mediaCaptured";
  std::string requestId;
  std::optional<MediaStreamInfo> stream;
};
struct MediaDeviceInfo {
  std::string deviceId;
  std::string kind;  // "videoinput", "audioinput", "audiooutput"
  std::string label;
  std::string groupId;
};
// Answer to MediaDevicesEnumerate; failed when listing was refused.
struct MediaDevicesListed {
  static constexpr const char* kType = "mediaDevicesListed";
  bool failed = false;
  std::vector<MediaDeviceInfo> devices;
};

// ---- engines ----

// Answer to EngineConnect. error is "" when the failure carried no message.
struct EngineConnectResult {
  static constexpr const char* kType = "engineConnectResult";
  std::string engine;
  int generation = 0;
  bool ok = false;
  std::string error;
  Json result = nullptr;
};
struct EngineStatus {
  static constexpr const char* kType = "engineStatus";
  std::string engine;
  int generation = 0;
  std::string status;
};
struct EngineRemoteStream {
  static constexpr const char* kType = "engineRemoteStream";
  std::string engine;
  int generation = 0;
  std::optional<MediaStreamInfo> stream;
};
struct EngineTelemetry {
  static constexpr const char* kType = "engineTelemetry";
  std::string engine;
  int generation = 0;
  double fps = 0;
  double latencyMs = 0;
  std::optional<std::string> resolution;
};
struct EngineError {
  static constexpr const char* kType = "engineError";
  std::string engine;
  int generation = 0;
  std::string message;
};
// Answer to EngineUpdatePrompt from an engine that confirms its prompt changes.
struct EnginePromptUpdated {
  static constexpr const char* kType = "enginePromptUpdated";
  std::string engine;
  int generation = 0;
  int call = 0;
  bool ok = false;
  std::string error;
};
// Answer to EngineRelockPose: anchored is true when a new pose anchor was taken.
struct EnginePoseRelocked {
  static constexpr const char* kType = "enginePoseRelocked";
  std::string engine;
  int generation = 0;
  bool ok = false;
  bool anchored = false;
  std::string error;
};

// The demo painter drew a frame at T (animation-frame time, ms).
struct DemoFrame {
  static constexpr const char* kType = "demoFrame";
  double t = 0;
};

// ---- recording, snapshot and downloads ----
// Each recording is named by the core; its recorder, chunks and duration belong to it alone.
struct RecorderStarted {
  static constexpr const char* kType = "recorderStarted";
  std::string recordingId;
};
struct RecorderFailed {
  static constexpr const char* kType = "recorderFailed";
  std::string recordingId;
};
// The recorder finished; its chunks are ready to be saved.
struct RecorderStopped {
  static constexpr const char* kType = "recorderStopped";
  std::string recordingId;
};
// Answer to SnapshotSave: taken is false when there was no live frame to take; a snapshot
// that was taken is then saved, and DownloadFinished tells how that went.
struct SnapshotResult {
  static constexpr const char* kType = "snapshotResult";
  std::string downloadId;
  bool taken = false;
};
// How a file offered for download ended: written to disk (ok), or not, with the platform's
// reason ("" when it gave none).
struct DownloadFinished {
  static constexpr const char* kType = "downloadFinished";
  std::string downloadId;
  bool ok = false;
  std::string reason;
};

// ---- backend session ----
// Answer to CredentialRead: the stored text, none when nothing is stored; available is false
// where the machine has no credential store.
struct CredentialLoaded {
  static constexpr const char* kType = "credentialLoaded";
  std::optional<std::string> value;
  bool available = false;
};
// Answer to CredentialStore and CredentialForget.
struct CredentialStored {
  static constexpr const char* kType = "credentialStored";
  bool ok = false;
  bool available = false;
};
struct SignIn {
  static constexpr const char* kType = "signIn";
  std::string serverUrl;
  std::string email;
  std::string password;
  bool createAccount = false;
};

// ---- user intents ----
#define BRIVANA_INTENT(Name, type) \
  struct Name {                    \
    static constexpr const char* kType = type; \
  };
BRIVANA_INTENT(StartLive, "startLive")
BRIVANA_INTENT(ToggleLive, "toggleLive")
BRIVANA_INTENT(ToggleMic, "toggleMic")
BRIVANA_INTENT(ToggleCam, "toggleCam")
BRIVANA_INTENT(ToggleMirror, "toggleMirror")
BRIVANA_INTENT(ToggleRecord, "toggleRecord")
BRIVANA_INTENT(TakeSnapshot, "takeSnapshot")
BRIVANA_INTENT(EnterObsMode, "enterObsMode")
BRIVANA_INTENT(ExitObsMode, "exitObsMode")
BRIVANA_INTENT(ToggleInspector, "toggleInspector")
BRIVANA_INTENT(OpenSettings, "openSettings")
BRIVANA_INTENT(CloseSettings, "closeSettings")
BRIVANA_INTENT(CheckConnection, "checkConnection")
BRIVANA_INTENT(RelockPose, "relockPose")
BRIVANA_INTENT(RefreshDevices, "refreshDevices")
BRIVANA_INTENT(SignOut, "signOut")
#undef BRIVANA_INTENT

struct ChangeViewMode {
  static constexpr const char* kType = "changeViewMode";
  std::string viewMode = "ai";  // or "original"
};
struct ChangeWorkspaceMode {
  static constexpr const char* kType = "changeWorkspaceMode";
  std::string workspaceMode = "live-cam";  // or "talking-video"
};
struct ChangeEngineMode {
  static constexpr const char* kType = "changeEngineMode";
  std::string engineMode = "demo";  // or "decart"
};
struct ChangeTab {
  static constexpr const char* kType = "changeTab";
  std::string tab = "avatar";  // or "effects", "voice", "room"
};
struct SelectDevice {
  static constexpr const char* kType = "selectDevice";
  std::string kind = "camera";  // or "mic", "output"
  std::string deviceId;
};
// A key pressed anywhere in the window. The shell runs PreventDefault synchronously.
struct KeyDown {
  static constexpr const char* kType = "keyDown";
  std::string key;
  bool altKey = false;
  bool ctrlKey = false;
  bool metaKey = false;
  bool inTextField = false;  // focus in a text input, text area or selection list
};

using EventBody =
    std::variant<Start, StorageLoaded, TimerFired, HttpResponse, SettingsSaved, MediaCaptured,
                 MediaDevicesListed, EngineConnectResult, EngineStatus, EngineRemoteStream,
                 EngineTelemetry, EngineError, EnginePromptUpdated, EnginePoseRelocked, DemoFrame, RecorderStarted,
                 RecorderFailed, RecorderStopped, SnapshotResult, DownloadFinished, CredentialLoaded, CredentialStored, SignIn,
                 SignOut, StartLive, ToggleLive, ToggleMic, ToggleCam,
                 ToggleMirror, ToggleRecord, TakeSnapshot, EnterObsMode, ExitObsMode,
                 ToggleInspector, OpenSettings, CloseSettings, CheckConnection, RelockPose,
                 RefreshDevices, ChangeViewMode, ChangeWorkspaceMode, ChangeEngineMode,
                 ChangeTab, SelectDevice, KeyDown>;

struct Event {
  double now = 0;      // monotonic milliseconds
  double wallNow = 0;  // wall-clock milliseconds, for ids and file names
  EventBody body;
};

// ---- commands: core → shell ----

struct StorageRead {
  static constexpr const char* kType = "storageRead";
  std::string key;
};
// Failures are ignored by the shell: storage writes never reach the user.
struct StorageWrite {
  static constexpr const char* kType = "storageWrite";
  std::string key;
  std::string value;
};
// Starting an id that is already running replaces it.
struct TimerStart {
  static constexpr const char* kType = "timerStart";
  std::string id;
  double delayMs = 0;
  bool repeat = false;
};
struct TimerCancel {
  static constexpr const char* kType = "timerCancel";
  std::string id;
};
struct HttpRequest {
  static constexpr const char* kType = "httpRequest";
  std::string requestId;
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};
// Diagnostics for the developer console; never user-facing.
struct Log {
  static constexpr const char* kType = "log";
  std::string level = "warn";
  std::string message;
};

// ---- media ----
struct TrackConstraint {
  std::optional<std::string> deviceId;  // exact when set
  std::optional<int> width, height, frameRate;  // ideal
  bool echoCancellation = false, noiseSuppression = false, autoGainControl = false;
};
struct MediaCapture {
  static constexpr const char* kType = "mediaCapture";
  std::string requestId;
  TrackConstraint video;
  TrackConstraint audio;
};
struct MediaDevicesEnumerate {
  static constexpr const char* kType = "mediaDevicesEnumerate";
};
struct StreamSetTracksEnabled {
  static constexpr const char* kType = "streamSetTracksEnabled";
  std::string streamId;
  std::string kind = "audio";  // or "video"
  bool enabled = true;
};
// Stops every track of the stream and forgets it.
struct StreamRelease {
  static constexpr const char* kType = "streamRelease";
  std::string streamId;
};

// ---- engines ----
struct EngineConnect {
  static constexpr const char* kType = "engineConnect";
  std::string engine = "gpu";  // or "simli", "decart", "cloud"
  int generation = 0;
  Json options = Json::object();
};
struct EngineDisconnect {
  static constexpr const char* kType = "engineDisconnect";
  std::string engine = "gpu";
};
// A new composed prompt for a connected engine. Engines that confirm it answer with
// EnginePromptUpdated carrying the same call number.
struct EngineUpdatePrompt {
  static constexpr const char* kType = "engineUpdatePrompt";
  std::string engine = "cloud";  // or "decart"
  int generation = 0;
  int call = 0;
  std::string prompt;
  bool enhancePrompt = true;
};
// Re-anchors the cloud live engine's pose on the current frame.
struct EngineRelockPose {
  static constexpr const char* kType = "engineRelockPose";
  std::string engine = "cloud";
  int generation = 0;
};
// What the demo painter draws; per-frame geometry stays in the painter.
struct DemoPaint {
  std::string cameraFilter;
  // The camera filter as colour matrices (looks/colour_program.h), painted without the canvas
  // filter; none when only the canvas filter can draw it.
  std::optional<std::vector<std::array<double, 20>>> cameraColour;
  std::string tint;  // "transparent" for none
  std::string title;
  std::string subtitle;
  std::optional<std::string> avatarUrl;
  std::string avatarFilter;
  std::string avatarStroke;
};
struct DemoStart {
  static constexpr const char* kType = "demoStart";
  int generation = 0;
  std::optional<std::string> sourceStreamId;
  DemoPaint paint;
};
struct DemoUpdate {
  static constexpr const char* kType = "demoUpdate";
  DemoPaint paint;
};
struct DemoStop {
  static constexpr const char* kType = "demoStop";
};

// ---- voice, meter and peer link (drivers arrive with their features) ----
struct VoiceUnlock {
  static constexpr const char* kType = "voiceUnlock";
};
struct VoiceStopAll {
  static constexpr const char* kType = "voiceStopAll";
};
struct SpeechCaptureStop {  // the speech recognizer and the phrase capture
  static constexpr const char* kType = "speechCaptureStop";
};
struct AvatarVoiceStart {
  static constexpr const char* kType = "avatarVoiceStart";
  std::string streamId;
  bool silent = true;
};
struct MicMeterStart {
  static constexpr const char* kType = "micMeterStart";
  std::string streamId;
};
struct MicMeterStop {
  static constexpr const char* kType = "micMeterStop";
};
struct PeerReplaceStream {
  static constexpr const char* kType = "peerReplaceStream";
  std::optional<std::string> streamId;
};

// ---- recording, snapshot, keyboard ----
struct RecorderStart {
  static constexpr const char* kType = "recorderStart";
  std::string recordingId;
  std::string streamId;
  std::string mimeType;
  int timesliceMs = 250;
};
struct RecorderStop {
  static constexpr const char* kType = "recorderStop";
  std::string recordingId;
};
// Joins the recording's chunks into one file and offers it as download `downloadId`.
struct RecordingSave {
  static constexpr const char* kType = "recordingSave";
  std::string recordingId;
  std::string downloadId;
  std::string fileName;
  std::string contentType;
  double revokeAfterMs = 3000;
};
// Takes the live frame as a PNG and offers it as download `downloadId`.
struct SnapshotSave {
  static constexpr const char* kType = "snapshotSave";
  std::string downloadId;
  std::string fileName;
  bool mirror = false;
  double revokeAfterMs = 3000;
};
// The backend session in the operating system's credential store (never in web storage).
struct CredentialRead {
  static constexpr const char* kType = "credentialRead";
};
struct CredentialStore {
  static constexpr const char* kType = "credentialStore";
  std::string value;
};
struct CredentialForget {
  static constexpr const char* kType = "credentialForget";
};
// Suppress the default action of the key press being handled.
struct PreventDefault {
  static constexpr const char* kType = "preventDefault";
};

using Command =
    std::variant<StorageRead, StorageWrite, TimerStart, TimerCancel, HttpRequest, Log,
                 MediaCapture, MediaDevicesEnumerate, StreamSetTracksEnabled, StreamRelease,
                 EngineConnect, EngineDisconnect, EngineUpdatePrompt, EngineRelockPose, DemoStart, DemoUpdate, DemoStop, VoiceUnlock,
                 VoiceStopAll, SpeechCaptureStop, AvatarVoiceStart, MicMeterStart, MicMeterStop,
                 PeerReplaceStream, RecorderStart, RecorderStop, RecordingSave, SnapshotSave,
                 CredentialRead, CredentialStore, CredentialForget, PreventDefault>;
using Commands = std::vector<Command>;

// JSON mapping. eventFromJson fails (nullopt plus a reason) on an unknown type or bad fields.
struct EventParse {
  std::optional<Event> event;
  std::string error;
};
EventParse eventFromJson(const Json& json);
// An event as the shell sends it: JSON text, read within the core's JSON limits.
EventParse eventFromText(std::string_view text);
Json eventToJson(const Event& event);
Json commandToJson(const Command& command);
Json commandsToJson(const Commands& commands);

// One instance of every kind, for the contract test on the shell's side.
Json contractSamples();

}  // namespace brivana::protocol
