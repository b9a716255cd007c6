// The live session's part for the GPU worker engine: the worker mode switch, and the picture
// stream's flow control and telemetry, which its driver feeds with frame, send and answer times.
#include "live/live_session.h"

namespace brivana {

namespace {

const char* modeSwitchedText(GpuAvatarMode mode) {
  return mode == GpuAvatarMode::LivePortrait ? "Switched to Full Avatar (Exact Face, Skin, Hair & Clothes)"
                                             : "Switched to HD Face Swap (GPEN-256 Sharpener)";
}

}  // namespace

// The mode applies at once to a connected worker, else at the next connect.
void LiveSession::onEvent(const protocol::ChangeGpuAvatarMode& e) {
  state_.gpuAvatarMode = e.mode;
  if (connectedEngine_ == engines::EngineName::Gpu)
    runtime_.emit(protocol::EngineSetMode{engines::EngineName::Gpu, generation_, e.mode});
}

void LiveSession::onEvent(const protocol::EngineModeSet& e) {
  if (!isCurrent(e.generation)) return;
  if (e.ok) {
    runtime_.toast(modeSwitchedText(e.mode), ToastTone::Success);
  } else {
    runtime_.toast(e.error.empty() ? "Mode switch failed" : e.error, ToastTone::Error);
  }
}

void LiveSession::onEvent(const protocol::GpuStreamFrame& e) {
  runtime_.viewUnchanged();
  if (!isCurrent(e.generation)) return;
  const auto picture = gpuStream_.onFrame(runtime_.now(), {e.socketOpen, e.cameraWidth, e.cameraHeight, e.bufferedBytes},
                                          state_.gpuAvatarMode);
  if (picture) runtime_.emit(protocol::GpuStreamEncode{generation_, picture->width, picture->height, picture->quality});
}

void LiveSession::onEvent(const protocol::GpuStreamSent& e) {
  runtime_.viewUnchanged();
  if (isCurrent(e.generation)) gpuStream_.onEncoded(runtime_.now(), e.sent);
}

void LiveSession::onEvent(const protocol::GpuStreamAnswer& e) {
  runtime_.viewUnchanged();
  if (isCurrent(e.generation)) gpuStream_.onAnswer(runtime_.now());
}

void LiveSession::onEvent(const protocol::GpuStreamPicture& e) {
  if (isCurrent(e.generation)) showFigures(gpuStream_.onPicture(runtime_.now(), e.width, e.height));
}

void LiveSession::onEvent(const protocol::GpuPeerStats& e) {
  const auto figures = isCurrent(e.generation) ? engines::peerFigures(e) : std::nullopt;
  if (figures) {
    showFigures(*figures);
  } else {
    runtime_.viewUnchanged();
  }
}

}  // namespace brivana
