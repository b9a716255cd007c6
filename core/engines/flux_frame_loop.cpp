#include "engines/flux_frame_loop.h"

#include <algorithm>
#include <cmath>

namespace brivana::engines {

namespace {

constexpr double kMinFluxLatencyMs = 40;
// The fastest a one-request loop is reported to run, whatever the latency.
constexpr double kFluxFpsLatencyFloorMs = 120;
constexpr double kFluxBackdropScale = 0.125;

}  // namespace

protocol::FluxLoopPlan fluxLoopPlan(const std::string& endpoint) {
  protocol::FluxLoopPlan plan;
  plan.endpoint = endpoint;
  plan.connectionKeyPrefix = "brivana-flux-";
  plan.throttleIntervalMs = 150;
  plan.pumpIntervalMs = kFluxPumpIntervalMs;
  plan.defaultPrompt = kFluxDefaultPrompt;
  plan.inputSide = kFluxInputSide;
  plan.outputWidth = 1280;
  plan.outputHeight = 720;
  plan.outputFrameRate = 30;
  plan.background = "#07080d";
  // The backdrop is blur(28px) brightness(0.42) over the whole canvas. Blurred at an eighth of the
  // size and stretched it looks the same (it has no detail left to lose): in the host's web engine
  // without a GPU a picture then takes some 23 ms to compose instead of 175.
  plan.backdropScale = kFluxBackdropScale;
  plan.backdropFilter = "blur(3.5px) brightness(0.42)";  // 28 px at the full size
  plan.defaultContentType = "image/jpeg";
  plan.canvasUnavailableText = "2D canvas unavailable for live AI rendering.";
  return plan;
}

FluxCrop centreSquare(int cameraWidth, int cameraHeight) {
  const int side = std::min(cameraWidth, cameraHeight);
  return {(cameraWidth - side) / 2, (cameraHeight - side) / 2, side};
}

Json fluxRequestFields() { return {{"num_inference_steps", 4}, {"image_size", "square"}, {"seed", 42}}; }

EngineFigures fluxFigures(double elapsedMs) {
  const double latency = std::max(kMinFluxLatencyMs, std::round(elapsedMs));
  const double fps = std::max(1.0, std::round(10000 / std::max(kFluxFpsLatencyFloorMs, latency)) / 10);
  return {fps, latency, std::nullopt};
}

std::string fluxErrorText(std::string_view message) {
  return message.empty() ? std::string(kFluxErrorFallback) : std::string(message);
}

std::optional<FluxCrop> FluxFrameLoop::onTick(double now, int cameraWidth, int cameraHeight) {
  if (encoding_) return std::nullopt;
  if (inFlight_) {
    if (sentAt_ && now - *sentAt_ < kFluxGiveUpMs) return std::nullopt;
    inFlight_ = false;  // given up silently
  }
  if (cameraWidth <= 0 || cameraHeight <= 0) return std::nullopt;
  encoding_ = true;
  return centreSquare(cameraWidth, cameraHeight);
}

void FluxFrameLoop::onSent(double now, bool sent) {
  if (!encoding_) return;
  encoding_ = false;
  if (!sent) return;
  inFlight_ = true;
  sentAt_ = now;
}

std::optional<EngineFigures> FluxFrameLoop::onResult(double now) {
  inFlight_ = false;
  if (!sentAt_) return std::nullopt;
  return fluxFigures(now - *sentAt_);
}

void FluxFrameLoop::onError() { inFlight_ = false; }

}  // namespace brivana::engines
