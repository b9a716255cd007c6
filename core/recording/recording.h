#pragma once
// Recording the live output, the snapshot, and the downloads that save both.
#include <map>
#include <optional>
#include <string>

#include "protocol/generated/recording.h"
#include "protocol/generated/view_model.h"
#include "runtime/runtime.h"

namespace brivana {

class LiveSession;

// A recording from the moment its recorder is asked for until its file is saved. Only one
// exists at a time: a new one starts once the last one's file has been saved.
enum class RecordingPhase { Starting, Recording, Finishing, Saving };
struct RecordingTake {
  std::string id;
  RecordingPhase phase = RecordingPhase::Starting;
  std::string downloadId;  // once saving
};

struct RecordingState {
  bool isRecording = false;  // the take is in its Recording phase
  int recordSeconds = 0;
  std::optional<RecordingTake> recording;
};

class Recording {
 public:
  Recording(Runtime& runtime, const LiveSession& live);
  const RecordingState& state() const { return state_; }

  void onEvent(const protocol::ToggleRecord& e);
  void onEvent(const protocol::RecorderStarted& e);
  void onEvent(const protocol::RecorderFailed& e);
  void onEvent(const protocol::RecorderStopped& e);
  void onEvent(const protocol::TakeSnapshot& e);
  void onEvent(const protocol::SnapshotResult& e);
  void onEvent(const protocol::DownloadFinished& e);

  // Stops the running take's recorder (its file is saved when it reports back) and the clock.
  void stop();

  void fillView(protocol::ViewModel& view) const;

 private:
  void stopRecordClock();
  void onRecordClockTick(std::uint64_t sequence);
  enum class DownloadKind { Recording, Snapshot };
  std::string newDownload(DownloadKind kind);

  Runtime& runtime_;
  const LiveSession& live_;
  RecordingState state_;
  int recordingCount_ = 0;
  int downloadCount_ = 0;
  // Downloads offered and not yet reported back, with what they hold.
  std::map<std::string, DownloadKind> downloads_;
  // The record clock reads the time since this; its timer only says when to look again, and
  // under load its ticks come late or are merged.
  double recordingSince_ = 0;
  std::string recordClockTimer_;  // while the clock runs
};

}  // namespace brivana
