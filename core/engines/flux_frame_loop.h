#pragma once
// The cloud engine's Flux frame loop without its connection: when the next camera picture may go
// out and which part of the camera it shows, when an unanswered one is given up, the telemetry
// each answer gives, and the texts and the token request of the loop. Fed with the times of the
// pump's ticks, sends, answers and errors.
#include <optional>
#include <string>
#include <string_view>

#include "engines/gpu_flow_control.h"
#include "protocol/generated/flux_frame_loop.h"
#include "protocol/generated/studio.h"
#include "protocol/json.h"

namespace brivana::engines {

// A request unanswered this long is forgotten and the next picture goes out.
inline constexpr double kFluxGiveUpMs = 4500;
inline constexpr int kFluxPumpIntervalMs = 250;
inline constexpr int kFluxInputSide = 512;
inline constexpr double kFluxJpegQuality = 0.78;
inline constexpr const char* kFluxDefaultPrompt = "Natural studio lighting portrait";
inline constexpr const char* kFluxErrorFallback = "Flux Realtime error";

protocol::FluxLoopPlan fluxLoopPlan(const std::string& endpoint);

// The centre square of the camera picture, in camera pixels.
struct FluxCrop {
  int x = 0, y = 0, side = 0;
};
FluxCrop centreSquare(int cameraWidth, int cameraHeight);

// The request's fixed fields, by their names on the wire.
Json fluxRequestFields();

// Latency is the time since the request went out, rounded, at least 40 ms; the frame rate what
// one request at that latency allows, at most 1000 / 120, one decimal, at least 1.
EngineFigures fluxFigures(double latencyMs);

// What the user is told for an error of the connection.
std::string fluxErrorText(std::string_view message);

class FluxFrameLoop {
 public:
  void reset() { *this = FluxFrameLoop(); }
  // A tick of the pump: the part of the camera to send now, or none while a request is in flight
  // (and younger than the give-up), a picture is being encoded or the camera has none.
  std::optional<FluxCrop> onTick(double now, int cameraWidth, int cameraHeight);
  // The picture asked for at the last tick went out (or did not).
  void onSent(double now, bool sent);
  // An answer: no longer in flight; the figures to show, none when nothing was ever sent.
  std::optional<EngineFigures> onResult(double now);
  // An error, a close of the connection or a refused token: no longer in flight; the loop goes on.
  void onError();

  bool inFlight() const { return inFlight_; }

 private:
  bool encoding_ = false;
  bool inFlight_ = false;
  std::optional<double> sentAt_;
};

}  // namespace brivana::engines
