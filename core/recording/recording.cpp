#include "recording/recording.h"

#include <cmath>

#include "live/live_session.h"
#include "runtime/text.h"

namespace brivana {

namespace {
constexpr const char* kRecordingFormatVp9 = "video/webm;codecs=vp9,opus";
constexpr const char* kRecordingFormat = "video/webm";
constexpr const char* kRecordClockOwner = "recordClock";
}  // namespace

Recording::Recording(Runtime& runtime, const LiveSession& live) : runtime_(runtime), live_(live) {
  runtime_.timers().own(kRecordClockOwner,
                        [this](std::uint64_t n, const protocol::TimerFired&) { onRecordClockTick(n); });
}

// ---- recording ----

void Recording::onEvent(const protocol::ToggleRecord&) {
  if (state_.isRecording) {
    stop();
    return;
  }
  // The last take is still starting, being written out or saved: a second recorder now would
  // race it for the file.
  if (state_.recording) return;
  const auto& live = live_.state();
  if (!live.aiStream || !live.outputStream) {
    runtime_.toast("Start the live camera to record", ToastTone::Info);
    return;
  }
  const std::string id = "recording-" + std::to_string(++recordingCount_);
  state_.recording = RecordingTake{id, RecordingPhase::Starting, ""};
  runtime_.emit(protocol::RecorderStart{id, *live.outputStream,
                               runtime_.capabilities().recorderVp9Opus ? kRecordingFormatVp9 : kRecordingFormat,
                               250});
}

void Recording::stop() {
  auto& take = state_.recording;
  if (take && (take->phase == RecordingPhase::Starting || take->phase == RecordingPhase::Recording)) {
    runtime_.emit(protocol::RecorderStop{take->id});
    take->phase = RecordingPhase::Finishing;
  }
  state_.isRecording = false;
  stopRecordClock();
}

void Recording::onEvent(const protocol::RecorderStarted& e) {
  // A take stopped before its recorder reported in stays stopped.
  auto& take = state_.recording;
  if (!take || take->id != e.recordingId || take->phase != RecordingPhase::Starting) return;
  take->phase = RecordingPhase::Recording;
  state_.isRecording = true;
  state_.recordSeconds = 0;
  recordingSince_ = runtime_.now();
  recordClockTimer_ = runtime_.timers().next(kRecordClockOwner);
  runtime_.emit(protocol::TimerStart{recordClockTimer_, 1000, true});
  runtime_.toast("Recording live AI feed…", ToastTone::Info);
}

void Recording::onEvent(const protocol::RecorderFailed& e) {
  if (!state_.recording || state_.recording->id != e.recordingId) return;
  state_.recording.reset();
  runtime_.toast("MediaRecorder is unavailable in this environment", ToastTone::Error);
}

void Recording::onEvent(const protocol::RecorderStopped& e) {
  auto& take = state_.recording;
  if (!take || take->id != e.recordingId || take->phase == RecordingPhase::Saving) return;
  if (state_.isRecording) {  // the recorder ended on its own (its stream went away)
    state_.isRecording = false;
    stopRecordClock();
  }
  take->phase = RecordingPhase::Saving;
  take->downloadId = newDownload(DownloadKind::Recording);
  runtime_.emit(protocol::RecordingSave{take->id, take->downloadId,
                               "brivana-recording-" + wholeMilliseconds(runtime_.wallNow()) + ".webm",
                               "video/webm", 3000});
}

void Recording::stopRecordClock() {
  if (!recordClockTimer_.empty()) runtime_.emit(protocol::TimerCancel{recordClockTimer_});
  recordClockTimer_.clear();
  state_.recordSeconds = 0;
}

void Recording::onRecordClockTick(std::uint64_t sequence) {
  // A tick of an earlier take's clock, fired before its cancel arrived, counts for nobody.
  if (state_.isRecording && runtime_.timers().isNewest(kRecordClockOwner, sequence))
    state_.recordSeconds = static_cast<int>(std::floor((runtime_.now() - recordingSince_) / 1000));
}

// ---- snapshot ----

void Recording::onEvent(const protocol::TakeSnapshot&) {
  runtime_.emit(protocol::SnapshotSave{newDownload(DownloadKind::Snapshot),
                              "brivana-" + wholeMilliseconds(runtime_.wallNow()) + ".png", live_.state().mirror, 3000});
}

void Recording::onEvent(const protocol::SnapshotResult& e) {
  if (e.taken) return;  // its download reports the outcome
  downloads_.erase(e.downloadId);
  runtime_.toast("Start the live camera before taking a snapshot", ToastTone::Info);
}

// ---- downloads ----

std::string Recording::newDownload(DownloadKind kind) {
  std::string id = "download-" + std::to_string(++downloadCount_);
  downloads_[id] = kind;
  return id;
}

// A file counts as saved only once the platform has written it; until then no success is
// claimed.
void Recording::onEvent(const protocol::DownloadFinished& e) {
  auto it = downloads_.find(e.downloadId);
  if (it == downloads_.end()) {
    runtime_.emit(protocol::Log{"warn", "outcome of an unknown download: " + e.downloadId});
    return;
  }
  const DownloadKind kind = it->second;
  downloads_.erase(it);
  if (kind == DownloadKind::Recording && state_.recording &&
      state_.recording->downloadId == e.downloadId)
    state_.recording.reset();
  const std::string what = kind == DownloadKind::Recording ? "Recording" : "Snapshot";
  if (e.ok) {
    runtime_.toast(kind == DownloadKind::Recording ? "Recording saved (.webm)" : "Snapshot saved as PNG",
          ToastTone::Success);
  } else {
    runtime_.toast(what + " could not be saved" + (e.reason.empty() ? "" : ": " + e.reason),
          ToastTone::Error);
  }
}

void Recording::fillView(protocol::ViewModel& v) const {
  v.isRecording = state_.isRecording;
  v.recordSeconds = state_.recordSeconds;
}

}  // namespace brivana
