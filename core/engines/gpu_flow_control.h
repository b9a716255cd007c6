#pragma once
// The GPU worker's picture stream without its socket: when the next camera picture may go out,
// at what size and quality, and the telemetry the worker's answers give; and the WebRTC path's
// statistics read as telemetry. Fed with the times of frames, sends and answers.
#include <deque>
#include <optional>
#include <string>

#include "protocol/generated/gpu_worker.h"
#include "protocol/generated/live_session.h"

namespace brivana::engines {

// Pictures sent and not yet answered, beyond which the stream waits for the worker.
inline constexpr int kMaxUnansweredPictures = 12;
// Bytes the socket may still hold unsent when a picture is taken.
inline constexpr double kMaxBufferedBytes = 256000;
// The shortest time between the starts of two sends.
inline constexpr double kMinSendSpacingMs = 28;
// Answers count towards the frame rate for this long.
inline constexpr double kArrivalWindowMs = 1000;
inline constexpr double kMinStreamLatencyMs = 10;

struct StreamPicture {
  int width = 0, height = 0;
  double quality = 0;
};

// What the painter knows at an animation frame.
struct StreamFrame {
  bool socketOpen = false;
  int cameraWidth = 0, cameraHeight = 0;  // 0 while the camera has no current picture
  double bufferedBytes = 0;
};

// The figures shown in the top bar; no resolution leaves the one shown.
struct EngineFigures {
  double fps = 0, latencyMs = 0;
  std::optional<std::string> resolution;
};

// The picture the mode sends for a camera of this size: "liveportrait" 320 pixels wide at
// quality 0.62, the other modes 640 at 0.72, the camera's proportions kept.
StreamPicture streamPicture(protocol::GpuAvatarMode mode, int cameraWidth, int cameraHeight);

class GpuFlowControl {
 public:
  void reset() { *this = GpuFlowControl(); }
  // The picture to encode and send now, or none while any rule holds it back. One picture is
  // encoded at a time: the next waits for `onEncoded`.
  std::optional<StreamPicture> onFrame(double now, const StreamFrame& frame, protocol::GpuAvatarMode mode);
  // The picture is encoded; `sent` when it went out on the socket.
  void onEncoded(double now, bool sent);
  // Any message from the worker answers the oldest picture sent.
  void onAnswer(double now);
  // A decoded picture from the worker: the figures to show.
  EngineFigures onPicture(double now, int width, int height);

  int unanswered() const { return unanswered_; }

 private:
  bool encoding_ = false;
  int unanswered_ = 0;
  std::optional<double> lastSendStart_;
  std::deque<double> sendTimes_;  // of the unanswered pictures, oldest first
  std::deque<double> arrivals_;   // of the answers in the last second
  double latencyMs_ = kMinStreamLatencyMs;
};

// The WebRTC statistics as figures: the frame rate and round trip rounded to whole numbers, the
// resolution when both sides are known; none while no frames arrive.
std::optional<EngineFigures> peerFigures(const protocol::GpuPeerStats& stats);

}  // namespace brivana::engines
