#include "studio/labels.h"

#include <cmath>
#include <cstdio>

namespace brivana {

std::string formatRecordClock(int seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  return text;
}

std::string formatFigure(double value) {
  const double rounded = std::round(value * 10) / 10;
  char text[32];
  if (rounded == std::floor(rounded)) {
    std::snprintf(text, sizeof text, "%.0f", rounded);
  } else {
    std::snprintf(text, sizeof text, "%.1f", rounded);
  }
  return text;
}

bool showsRawView(const RootState& s) {
  return s.viewMode == ViewMode::Original && !s.obsMode && s.rawStream.has_value();
}

Json labelsToJson(const RootState& s) {
  const bool live = isLive(s);
  const char* pillText = "Standby";
  const char* pillTone = "neutral";
  switch (s.telemetry.state) {
    case TelemetryState::Connecting:
      pillText = "Connecting…";
      pillTone = "demo";
      break;
    case TelemetryState::Live:
      pillText = describesCloudEngine(s) ? "Cloud HD Live" : "Demo Preview";
      pillTone = describesCloudEngine(s) ? "live" : "demo";
      break;
    case TelemetryState::Error:
      pillText = "Stream Error";
      break;
    case TelemetryState::Idle:
      break;
  }
  return {
      {"statusPill", {{"text", pillText}, {"tone", pillTone}}},
      {"fpsText", live ? formatFigure(s.telemetry.fps) + " fps" : "-- fps"},
      {"latencyText", live ? formatFigure(s.telemetry.latencyMs) + " ms" : "-- ms"},
      {"stageTag", showsRawView(s)                         ? "Original Camera"
                   : describesCloudEngine(s)            ? "Cloud HD Live Output"
                                                        : "Demo Preview"},
      {"liveButton", isConnecting(s) ? "Connecting…" : live ? "Stop Live" : "Go Live"},
      {"startButton", isConnecting(s) ? "Starting Camera…" : "Start Live Camera"},
      {"recordClock", formatRecordClock(s.recordSeconds)},
  };
}

Json controlsToJson(const RootState& s) {
  const bool live = isLive(s);
  return {
      {"liveEnabled", !isConnecting(s)},
      {"snapshotEnabled", live},
      // Rec waits until the last take's file is saved; Stop is always offered.
      {"recordEnabled", (live && !s.recording) || s.isRecording},
      {"relockVisible", canRelockPose(s)},
      {"relockEnabled", live && !s.isRelockingPose},
  };
}

Json providerChipsToJson(const ProviderFlags& p) {
  auto chip = [](const char* label, bool active) { return Json{{"label", label}, {"active", active}}; };
  return Json::array({chip("Live Avatar", p.fal || p.decart), chip("Translation", p.openai || p.gemini),
                      chip("Voice Engine", p.cartesia || p.elevenlabs), chip("Pro Video", p.fal)});
}

}  // namespace brivana
