#include "studio/labels.h"

#include <cmath>
#include <cstdio>

#include "layout/layout.h"
#include "live/live_session.h"
#include "recording/recording.h"
#include "studio/studio_app.h"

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

bool showsRawView(const StudioApp& studio) {
  const auto& layout = studio.layout().state();
  return layout.viewMode == ViewMode::Original && !layout.obsMode && studio.liveSession().state().rawStream.has_value();
}

protocol::StageLabels stageLabels(const StudioApp& studio) {
  const LiveSession& session = studio.liveSession();
  const LiveSessionState& s = session.state();
  using protocol::PillTone;
  const bool live = session.isLive();
  protocol::StatusPill pill{"Standby", PillTone::Neutral};
  switch (s.telemetry.state) {
    case TelemetryState::Connecting:
      pill = {"Connecting…", PillTone::Demo};
      break;
    case TelemetryState::Live:
      pill = session.describesCloudEngine() ? protocol::StatusPill{"Cloud HD Live", PillTone::Live}
                                     : protocol::StatusPill{"Demo Preview", PillTone::Demo};
      break;
    case TelemetryState::Error:
      pill = {"Stream Error", PillTone::Neutral};
      break;
    case TelemetryState::Idle:
      break;
  }
  return {
      .statusPill = pill,
      .fpsText = live ? formatFigure(s.telemetry.fps) + " fps" : "-- fps",
      .latencyText = live ? formatFigure(s.telemetry.latencyMs) + " ms" : "-- ms",
      .stageTag = showsRawView(studio)           ? "Original Camera"
                  : session.describesCloudEngine() ? "Cloud HD Live Output"
                                            : "Demo Preview",
      .liveButton = session.isConnecting() ? "Connecting…" : live ? "Stop Live" : "Go Live",
      .startButton = session.isConnecting() ? "Starting Camera…" : "Start Live Camera",
      .recordClock = formatRecordClock(studio.recording().state().recordSeconds),
  };
}

protocol::ControlStates controlStates(const StudioApp& studio) {
  const LiveSession& session = studio.liveSession();
  const RecordingState& recording = studio.recording().state();
  const bool live = session.isLive();
  return {
      .liveEnabled = !session.isConnecting(),
      .snapshotEnabled = live,
      // Rec waits until the last take's file is saved; Stop is always offered.
      .recordEnabled = (live && !recording.recording) || recording.isRecording,
      .relockVisible = session.canRelockPose(),
      .relockEnabled = live && !session.state().isRelockingPose,
  };
}

}  // namespace brivana
