#include "engines/engine_contract.h"

namespace brivana::engines {

using protocol::TelemetryState;

std::optional<TelemetryState> liveStateByName(std::string_view status) {
  if (status == "idle") return TelemetryState::Idle;
  if (status == "connecting") return TelemetryState::Connecting;
  if (status == "live") return TelemetryState::Live;
  if (status == "error") return TelemetryState::Error;
  return std::nullopt;
}

// Each engine's record, defined in the engine's own file.
extern const EngineDescriptor kDemoEngine;
extern const EngineDescriptor kGpuWebrtcEngine;
extern const EngineDescriptor kSimliEngine;
extern const EngineDescriptor kDecartEngine;
extern const EngineDescriptor kCloudLiveEngine;

namespace {
constexpr const EngineDescriptor* kChoice[] = {&kGpuWebrtcEngine, &kSimliEngine, &kDecartEngine,
                                               &kCloudLiveEngine};
constexpr const EngineDescriptor* kTeardown[] = {&kGpuWebrtcEngine, &kSimliEngine, &kCloudLiveEngine,
                                                 &kDecartEngine};
static_assert(std::size(kTeardown) == std::size(kChoice));
}  // namespace

std::span<const EngineDescriptor* const> engineChoice() { return kChoice; }
std::span<const EngineDescriptor* const> engineTeardown() { return kTeardown; }

const EngineDescriptor& descriptorOf(EngineName kind) {
  for (const auto* engine : kChoice)
    if (engine->kind == kind) return *engine;
  return kDemoEngine;
}

EngineChoice chooseEngine(const protocol::ProviderFlags& flags, bool hasCamera) {
  bool cameraChecked = false;
  for (const auto* engine : kChoice) {
    if (engine->camera == CameraCheck::BeforeFlag) cameraChecked = true;
    const bool chosen = flags.*engine->provider;
    const bool needsCamera = cameraChecked || (chosen && engine->camera == CameraCheck::IfChosen);
    if (needsCamera && !hasCamera) return {nullptr, engine->missingCameraText};
    if (chosen) return {engine, nullptr};
  }
  return {};
}

std::optional<CaptureSize> captureFor(const protocol::ProviderFlags& flags) {
  for (const auto* engine : kChoice)
    if (flags.*engine->provider) return engine->capture;
  return std::nullopt;
}

}  // namespace brivana::engines
