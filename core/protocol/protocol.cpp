#include "protocol/protocol.h"

#include <array>
#include <type_traits>

namespace brivana::protocol {

// Empty records map to an empty object.
#define BRIVANA_EMPTY_JSON(Type)                              \
  inline void to_json(nlohmann::json& j, const Type&) { j = nlohmann::json::object(); } \
  inline void from_json(const nlohmann::json&, Type&) {}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PlatformCapabilities, mediaCapture,
                                                enumerateDevices, recorderVp9Opus)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Start, seed, origin, capabilities)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaStreamInfo, id, audioTracks, videoTracks)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaCaptured, requestId, stream)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaDeviceInfo, deviceId, kind, label, groupId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaDevicesListed, failed, devices)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineConnectResult, engine, generation, ok, error,
                                                result)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineStatus, engine, generation, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineRemoteStream, engine, generation, stream)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineTelemetry, engine, generation, fps,
                                                latencyMs, resolution)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineError, engine, generation, message)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EnginePromptUpdated, engine, generation, call, ok,
                                                error)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EnginePoseRelocked, engine, generation, ok,
                                                anchored, error)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DemoFrame, t)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecorderStarted, recordingId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecorderFailed, recordingId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecorderStopped, recordingId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SnapshotResult, downloadId, taken)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DownloadFinished, downloadId, ok, reason)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CredentialLoaded, value, available)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CredentialStored, ok, available)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SignIn, serverUrl, email, password, createAccount)
BRIVANA_EMPTY_JSON(SignOut)
BRIVANA_EMPTY_JSON(CredentialRead)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CredentialStore, value)
BRIVANA_EMPTY_JSON(CredentialForget)
BRIVANA_EMPTY_JSON(StartLive)
BRIVANA_EMPTY_JSON(ToggleLive)
BRIVANA_EMPTY_JSON(ToggleMic)
BRIVANA_EMPTY_JSON(ToggleCam)
BRIVANA_EMPTY_JSON(ToggleMirror)
BRIVANA_EMPTY_JSON(ToggleRecord)
BRIVANA_EMPTY_JSON(TakeSnapshot)
BRIVANA_EMPTY_JSON(EnterObsMode)
BRIVANA_EMPTY_JSON(ExitObsMode)
BRIVANA_EMPTY_JSON(ToggleInspector)
BRIVANA_EMPTY_JSON(OpenSettings)
BRIVANA_EMPTY_JSON(CloseSettings)
BRIVANA_EMPTY_JSON(CheckConnection)
BRIVANA_EMPTY_JSON(RelockPose)
BRIVANA_EMPTY_JSON(RefreshDevices)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ChangeViewMode, viewMode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ChangeWorkspaceMode, workspaceMode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ChangeEngineMode, engineMode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ChangeTab, tab)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SelectDevice, kind, deviceId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(KeyDown, key, altKey, ctrlKey, metaKey,
                                                inTextField)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TrackConstraint, deviceId, width, height,
                                                frameRate, echoCancellation, noiseSuppression,
                                                autoGainControl)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaCapture, requestId, video, audio)
BRIVANA_EMPTY_JSON(MediaDevicesEnumerate)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StreamSetTracksEnabled, streamId, kind, enabled)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StreamRelease, streamId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineConnect, engine, generation, options)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineDisconnect, engine)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineUpdatePrompt, engine, generation, call,
                                                prompt, enhancePrompt)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EngineRelockPose, engine, generation)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DemoPaint, cameraFilter, cameraColour, tint, title,
                                                subtitle, avatarUrl, avatarFilter, avatarStroke)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DemoStart, generation, sourceStreamId, paint)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DemoUpdate, paint)
BRIVANA_EMPTY_JSON(DemoStop)
BRIVANA_EMPTY_JSON(VoiceUnlock)
BRIVANA_EMPTY_JSON(VoiceStopAll)
BRIVANA_EMPTY_JSON(SpeechCaptureStop)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AvatarVoiceStart, streamId, silent)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MicMeterStart, streamId)
BRIVANA_EMPTY_JSON(MicMeterStop)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PeerReplaceStream, streamId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecorderStart, recordingId, streamId, mimeType,
                                                timesliceMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecorderStop, recordingId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RecordingSave, recordingId, downloadId, fileName,
                                                contentType, revokeAfterMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SnapshotSave, downloadId, fileName, mirror,
                                                revokeAfterMs)
BRIVANA_EMPTY_JSON(PreventDefault)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageLoaded, key, value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerFired, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpResponse, requestId, status, body, networkError)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SettingsSaved, settings)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageRead, key)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageWrite, key, value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerStart, id, delayMs, repeat)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerCancel, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpRequest, requestId, method, url, headers, body)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Log, level, message)

namespace {

template <typename T>
Json tagged(const T& value) {
  Json out = {{"type", T::kType}};
  Json fields = value;
  out.update(fields);
  return out;
}

// Tries each alternative of the variant in turn; the one whose kType matches parses.
template <typename Variant, size_t... I>
bool parseAlternative(const std::string& type, const Json& json, Variant& out,
                      std::index_sequence<I...>) {
  return ((type == std::variant_alternative_t<I, Variant>::kType
               ? (out = json.get<std::variant_alternative_t<I, Variant>>(), true)
               : false) ||
          ...);
}

template <typename Variant, size_t... I>
Json samplesOf(std::index_sequence<I...>) {
  Json out = Json::array();
  (out.push_back(tagged(std::variant_alternative_t<I, Variant>{})), ...);
  return out;
}

}  // namespace

EventParse eventFromJson(const Json& json) {
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
    return {std::nullopt, "event without a type"};
  const std::string type = json["type"].get<std::string>();
  try {
    Event event;
    event.now = json.value("now", 0.0);
    event.wallNow = json.value("wallNow", 0.0);
    if (!parseAlternative(type, json, event.body,
                          std::make_index_sequence<std::variant_size_v<EventBody>>{}))
      return {std::nullopt, "unknown event type: " + type};
    return {std::move(event), ""};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, "bad " + type + " event: " + e.what()};
  }
}

EventParse eventFromText(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return {std::nullopt, "event is not JSON, or nested or sized past the limits"};
  return eventFromJson(*json);
}

Json eventToJson(const Event& event) {
  Json out = std::visit([](const auto& body) { return tagged(body); }, event.body);
  out["now"] = event.now;
  out["wallNow"] = event.wallNow;
  return out;
}

Json commandToJson(const Command& command) {
  return std::visit([](const auto& c) { return tagged(c); }, command);
}

Json commandsToJson(const Commands& commands) {
  Json out = Json::array();
  for (const auto& c : commands) out.push_back(commandToJson(c));
  return out;
}

Json contractSamples() {
  Json events = samplesOf<EventBody>(std::make_index_sequence<std::variant_size_v<EventBody>>{});
  for (auto& e : events) {
    e["now"] = 0.0;
    e["wallNow"] = 0.0;
  }
  return {{"events", events},
          {"commands", samplesOf<Command>(std::make_index_sequence<std::variant_size_v<Command>>{})}};
}

}  // namespace brivana::protocol
