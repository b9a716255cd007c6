#include "engines/gpu_flow_control.h"

#include <algorithm>
#include <cmath>

namespace brivana::engines {

namespace {

std::string resolutionText(double width, double height) {
  return std::to_string(std::llround(width)) + "x" + std::to_string(std::llround(height));
}

}  // namespace

StreamPicture streamPicture(protocol::GpuAvatarMode mode, int cameraWidth, int cameraHeight) {
  const bool portrait = mode == protocol::GpuAvatarMode::LivePortrait;
  const int width = portrait ? 320 : 640;
  const double aspect = static_cast<double>(cameraWidth) / std::max(1, cameraHeight);
  const int height = std::max(1, static_cast<int>(std::lround(width / aspect)));
  return {width, height, portrait ? 0.62 : 0.72};
}

std::optional<StreamPicture> GpuFlowControl::onFrame(double now, const StreamFrame& frame,
                                                     protocol::GpuAvatarMode mode) {
  if (!frame.socketOpen || encoding_ || frame.cameraWidth <= 0) return std::nullopt;
  if (unanswered_ >= kMaxUnansweredPictures || frame.bufferedBytes > kMaxBufferedBytes) return std::nullopt;
  if (lastSendStart_ && now - *lastSendStart_ < kMinSendSpacingMs) return std::nullopt;
  encoding_ = true;
  lastSendStart_ = now;
  return streamPicture(mode, frame.cameraWidth, frame.cameraHeight);
}

void GpuFlowControl::onEncoded(double now, bool sent) {
  encoding_ = false;
  if (!sent) return;
  ++unanswered_;
  sendTimes_.push_back(now);
}

void GpuFlowControl::onAnswer(double now) {
  unanswered_ = std::max(0, unanswered_ - 1);
  double sentAt = now;
  if (!sendTimes_.empty()) {
    sentAt = sendTimes_.front();
    sendTimes_.pop_front();
  }
  latencyMs_ = std::max(kMinStreamLatencyMs, std::round(now - sentAt));
  arrivals_.push_back(now);
  while (!arrivals_.empty() && now - arrivals_.front() > kArrivalWindowMs) arrivals_.pop_front();
}

EngineFigures GpuFlowControl::onPicture(double now, int width, int height) {
  while (!arrivals_.empty() && now - arrivals_.front() > kArrivalWindowMs) arrivals_.pop_front();
  return {static_cast<double>(arrivals_.size()), latencyMs_, resolutionText(width, height)};
}

std::optional<EngineFigures> peerFigures(const protocol::GpuPeerStats& stats) {
  const double fps = stats.framesPerSecond ? std::round(*stats.framesPerSecond) : 0;
  if (!(fps > 0)) return std::nullopt;
  EngineFigures figures{fps, stats.roundTripTime ? std::round(*stats.roundTripTime * 1000) : 0, std::nullopt};
  const double width = stats.frameWidth.value_or(0), height = stats.frameHeight.value_or(0);
  if (width > 0 && height > 0) figures.resolution = resolutionText(width, height);
  return figures;
}

}  // namespace brivana::engines
