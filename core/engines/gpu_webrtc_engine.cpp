// The user's own GPU worker: 1080p video over WebRTC (or pictures over a WebSocket).
#include "engines/engine_contract.h"

namespace brivana::engines {

const EngineDescriptor kGpuWebrtcEngine{
    .kind = EngineKind::Gpu,
    .provider = &protocol::ProviderFlags::personalive,
    .camera = CameraCheck::IfChosen,
    .missingCameraText =
        "Camera permission is required for your 1080p GPU WebRTC server. Switching to Demo Preview.",
    .capture = CaptureSize{1920, 1080, 60},
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"mode", o.mode},
              {"avatarImageSource", o.avatarImageSource},
              {"localStream", o.localStream}};
    },
    .liveStateForStatus = liveStateByName,
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 60, 35, "1920x1080"},
    .connectedText = [](const Json& result, const std::string&) {
      return "1080p GPU WebRTC connected on " + textField(result, "gpu") + " (Primary Face Lock active)";
    },
    .failureFallback = "GPU WebRTC connection failed.",
};

}  // namespace brivana::engines
