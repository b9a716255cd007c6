// Simli's talking avatar: its video and voice come back as one stream.
#include "engines/engine_contract.h"

namespace brivana::engines {

const EngineDescriptor kSimliEngine{
    .kind = EngineKind::Simli,
    .provider = &protocol::ProviderFlags::simli,
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"localStream", o.localStream},
              {"listenToMic", o.listenToMic},
              {"faceId", o.faceId}};
    },
    .liveStateForStatus = liveStateByName,
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 30, 120, "1280x720"},
    .reportsTelemetry = false,
    .connectedText = [](const Json&, const std::string&) -> std::string {
      return "Simli 30fps Live Avatar connected — speak or translate live!";
    },
    .failureFallback = "Simli connection failed.",
};

}  // namespace brivana::engines
