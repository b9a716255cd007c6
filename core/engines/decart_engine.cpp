// Decart's restyling of the camera, through its own client kit.
#include "engines/engine_contract.h"

namespace brivana::engines {

const EngineDescriptor kDecartEngine{
    .kind = EngineKind::Decart,
    .provider = &protocol::ProviderFlags::decart,
    .camera = CameraCheck::BeforeFlag,
    .missingCameraText = "Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
    // It resolves its credential through the backend itself, so it is given the backend and the
    // session (none when signed out) rather than a key.
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken.empty() ? Json(nullptr) : Json(o.authToken)},
              {"apiKey", o.apiKey},
              {"modelId", o.modelId},
              {"prompt", o.prompt},
              {"enhancePrompt", o.enhancePrompt},
              {"avatarImage", o.avatarImage},
              {"mirror", o.mirror},
              {"localStream", o.localStream}};
    },
    // The kit names its own states; "generating" and "disconnected" leave the live state as it is.
    .liveStateForStatus = [](std::string_view status) -> std::optional<protocol::TelemetryState> {
      if (status == "connected") return protocol::TelemetryState::Live;
      if (status == "connecting" || status == "reconnecting") return protocol::TelemetryState::Connecting;
      return std::nullopt;
    },
    .promptUpdates = PromptUpdates::Confirmed,
    .avatarSwaps = AvatarSwaps{.persona = {"Live avatar switched to ", "Failed to switch live avatar"},
                               .uploaded = {"Swapped live avatar to ", "Avatar selected locally, live sync failed"},
                               .clearedOnRemove = true},
    .connectedText = [](const Json&, const std::string&) -> std::string {
      return "Brivana Cloud HD Live connected";
    },
    .failureFallback = "Failed to connect to live cloud video.",
};

}  // namespace brivana::engines
