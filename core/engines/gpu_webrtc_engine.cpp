// The user's own GPU worker: 1080p video over WebRTC (or pictures over a WebSocket).
#include "engines/gpu_webrtc_engine.h"

#include "engines/engine_contract.h"

namespace brivana::engines {

namespace {
// The camera is asked for this, and the copy of its track sent to the worker too.
constexpr CaptureSize kCapture{1920, 1080, 60};
}  // namespace

protocol::GpuWorkerPlan gpuWorkerPlan() {
  protocol::GpuWorkerPlan plan;
  plan.iceServers = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  plan.cameraWidth = kCapture.width;
  plan.cameraHeight = kCapture.height;
  plan.cameraFrameRate = kCapture.frameRate;
  plan.gatheringWaitMs = 1500;
  plan.arrivalWaitMs = 7500;
  plan.statsIntervalMs = 1000;
  plan.streamOpenWaitMs = 10000;
  plan.outputWidth = 1280;
  plan.outputHeight = 720;
  plan.outputFrameRate = 60;
  plan.backdropFilter = "blur(26px) brightness(0.45)";
  plan.aspectTolerance = 0.12;
  // The worker serves only whoever the backend handed it out to.
  plan.tokenHeader = "Authorization";
  plan.tokenHeaderValue = "Bearer {token}";
  plan.tokenParameter = "token";
  plan.texts = {
      .lookupFailed = "GPU WebRTC session lookup failed ({status})",
      .unreachable = "Cannot reach your GPU WebRTC Worker at {base}. Verify your RunPod or Vast.ai pod is running.",
      .avatarFailed = "GPU avatar upload failed ({status})",
      .modeFailed = "Failed switching GPU mode ({status})",
      .handshakeFailed = "GPU WebRTC handshake failed ({status})",
      .noVideoTrack = "No camera video track available.",
      .peerFailed = "WebRTC peer connection failed",
      .iceFailed = "WebRTC ICE failed",
      .iceTimedOut = "WebRTC ICE connection timed out (NAT/UDP blocked)",
      .peerDisconnected = "GPU WebRTC stream disconnected. Check your GPU pod status.",
      .canvasUnavailable = "2D canvas unavailable for GPU HD stream.",
      .streamTimedOut = "GPU HD WebSocket stream timed out.",
      .streamFailed = "GPU HD stream connection failed.",
      .streamClosed = "GPU HD stream closed unexpectedly.",
  };
  return plan;
}

std::string gpuCardName(const Json& result) {
  if (textField(result, "transport") == "webrtc") {
    const std::string named = textField(result, "offerGpu");
    return named.empty() ? "NVIDIA GPU" : named;
  }
  const std::string named = textField(result, "healthGpu");
  return named.empty() ? "NVIDIA RTX 4090" : named;
}

// Named only by the engine table (engine_choice.cpp), hence extern.
extern const EngineDescriptor kGpuWebrtcEngine{
    .kind = EngineName::Gpu,
    .provider = &protocol::ProviderFlags::personalive,
    .camera = CameraCheck::IfChosen,
    .missingCameraText =
        "Camera permission is required for your 1080p GPU WebRTC server. Switching to Demo Preview.",
    .capture = kCapture,
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return {{"vpsUrl", o.vpsUrl},
              {"authToken", o.authToken},
              {"mode", o.mode},
              {"avatarImageSource", o.avatarImageSource},
              {"localStream", o.localStream},
              {"plan", gpuWorkerPlan()}};
    },
    .liveStateForStatus = liveStateByName,
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 60, 35, "1920x1080"},
    // The worker takes the picture alone; its own failure text is the more useful one.
    .avatarSwaps = AvatarSwaps{.withPrompt = false,
                               .errorMessageFirst = true,
                               .persona = {"Swapped live 1080p GPU avatar to ", "Failed to switch live GPU avatar"},
                               .uploaded = {"Swapped live 1080p GPU avatar to ",
                                            "Avatar selected locally, live GPU swap failed"}},
    .connectedText = [](const Json& result, const std::string&) {
      return "1080p GPU WebRTC connected on " + gpuCardName(result) + " (Primary Face Lock active)";
    },
    .failureFallback = "GPU WebRTC connection failed.",
};

}  // namespace brivana::engines
