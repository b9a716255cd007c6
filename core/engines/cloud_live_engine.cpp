// The cloud live engine: the Eden live stream, or the Flux frame loop where that is the model.
#include "engines/eden_stream.h"
#include "engines/engine_contract.h"
#include "engines/flux_frame_loop.h"

namespace brivana::engines {

// Named only by the engine table (engine_choice.cpp), hence extern.
extern const EngineDescriptor kCloudLiveEngine{
    .kind = EngineName::Cloud,
    .provider = &protocol::ProviderFlags::fal,
    .camera = CameraCheck::BeforeFlag,
    .missingCameraText = "Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      // The endpoint id decides the path; the driver runs the one named.
      const auto route = cloudRoute(o.endpointId);
      return {{"path", route.path},
              {"edenPlan", edenPlan()},
              {"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"endpointId", route.endpointId},
              {"prompt", o.prompt},
              {"avatarImageUrl", o.avatarImageUrl},
              {"backgroundPrompt", o.backgroundPrompt},
              {"backgroundImageUrl", o.backgroundImageUrl},
              {"localStream", o.localStream},
              // The frame loop's plan when the endpoint takes it; the driver runs the path it names.
              // The frame loop's plan when the endpoint takes it.
              {"flux", route.path == protocol::CloudPath::Flux ? Json(fluxLoopPlan(route.endpointId)) : Json(nullptr)}};
    },
    .liveStateForStatus = liveStateByName,
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 16, 65, "832x480"},
    .promptUpdates = PromptUpdates::Unconfirmed,
    // Not waited for: an uploaded portrait is announced at once, a persona once its portrait has
    // been read and sent.
    .avatarSwaps = AvatarSwaps{.persona = {"Live avatar switched to ", ""},
                               .uploaded = {.successPrefix = "Swapped live avatar to ", .failure = "", .atOnce = true}},
    .takesBackground = true,
    .relocksPose = true,
    // The connect result names the path that runs: "eden" for the live stream.
    .connectedText = [](const Json& result, const std::string& voiceLabel) {
      return result == "eden" ? "Brivana Cloud HD Live connected with " + voiceLabel + " voice"
                              : std::string("Brivana Cloud HD Live streaming");
    },
    .failureFallback = "Failed to connect to live cloud video.",
};

}  // namespace brivana::engines
