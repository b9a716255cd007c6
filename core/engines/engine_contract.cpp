#include "engines/engine_contract.h"

namespace brivana::engines {

using protocol::LiveTelemetry;
using protocol::TelemetryState;

Json connectOptionsFor(EngineKind kind, const EngineConnectOptions& o) {
  switch (kind) {
    case EngineKind::Gpu:
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"mode", o.mode},
              {"avatarImageSource", o.avatarImageSource},
              {"localStream", o.localStream}};
    case EngineKind::Simli:
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"localStream", o.localStream},
              {"listenToMic", o.listenToMic},
              {"faceId", o.faceId}};
    case EngineKind::Decart:
      // The Decart engine resolves its credential through the backend itself, so it is given
      // the backend and the session rather than a key.
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken.empty() ? Json(nullptr) : Json(o.authToken)},
              {"apiKey", o.apiKey},
              {"modelId", o.modelId},
              {"prompt", o.prompt},
              {"enhancePrompt", o.enhancePrompt},
              {"avatarImage", o.avatarImage},
              {"mirror", o.mirror},
              {"localStream", o.localStream}};
    case EngineKind::Cloud:
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"endpointId", o.endpointId},
              {"prompt", o.prompt},
              {"avatarImageUrl", o.avatarImageUrl},
              {"backgroundPrompt", o.backgroundPrompt},
              {"backgroundImageUrl", o.backgroundImageUrl},
              {"localStream", o.localStream}};
    case EngineKind::Demo:
      return {{"prompt", o.prompt}, {"localStream", o.localStream}};
  }
  return Json::object();
}

std::optional<TelemetryState> liveStateForStatus(EngineKind kind, std::string_view status) {
  if (kind == EngineKind::Decart) {
    if (status == "connected") return TelemetryState::Live;
    if (status == "connecting" || status == "reconnecting") return TelemetryState::Connecting;
    return std::nullopt;  // "generating", "disconnected": the live state stays as it is
  }
  if (kind == EngineKind::Demo) return std::nullopt;
  if (status == "idle") return TelemetryState::Idle;
  if (status == "connecting") return TelemetryState::Connecting;
  if (status == "live") return TelemetryState::Live;
  if (status == "error") return TelemetryState::Error;
  return std::nullopt;
}

std::optional<LiveTelemetry> telemetryOnStream(EngineKind kind) {
  switch (kind) {
    case EngineKind::Gpu:
      return LiveTelemetry{TelemetryState::Live, 60, 35, "1920x1080"};
    case EngineKind::Simli:
      return LiveTelemetry{TelemetryState::Live, 30, 120, "1280x720"};
    case EngineKind::Cloud:
      return LiveTelemetry{TelemetryState::Live, 16, 65, "832x480"};
    case EngineKind::Demo:
      return LiveTelemetry{TelemetryState::Live, 30, 14, "1280x720"};
    case EngineKind::Decart:
      return std::nullopt;
  }
  return std::nullopt;
}

bool reportsTelemetry(EngineKind kind) { return kind != EngineKind::Simli; }

bool outputCarriesCaptureAudio(EngineKind kind) { return kind == EngineKind::Demo; }

const char* failureFallback(EngineKind kind) {
  switch (kind) {
    case EngineKind::Gpu:
      return "GPU WebRTC connection failed.";
    case EngineKind::Simli:
      return "Simli connection failed.";
    case EngineKind::Decart:
    case EngineKind::Cloud:
      return "Failed to connect to live cloud video.";
    case EngineKind::Demo:
      return "Failed to start demo preview";
  }
  return "";
}

}  // namespace brivana::engines
