// The local demo renderer as an engine: driven by its own commands (demoStart, demoUpdate),
// it reports its output stream and frame rate like the others.
#include "engines/engine_contract.h"

namespace brivana::engines {

// Named only by the engine table (engine_choice.cpp), hence extern.
extern const EngineDescriptor kDemoEngine{
    .kind = EngineName::Demo,
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return {{"prompt", o.prompt}, {"localStream", o.localStream}};
    },
    .liveStateForStatus = [](std::string_view) -> std::optional<protocol::TelemetryState> {
      return std::nullopt;
    },
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 30, 14, "1280x720"},
    .outputCarriesCaptureAudio = true,
    .failureFallback = "Failed to start demo preview",
};

}  // namespace brivana::engines
