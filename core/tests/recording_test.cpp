// Recording the live output and the snapshot, and the downloads that save them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>

#include "live_studio.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;
using testing::LiveStudio;

// ---- recording ----

struct RecordingStudio : LiveStudio {
  // Rec pressed and the recorder started; returns the take's id.
  std::string record() {
    send(protocol::ToggleRecord{});
    const std::string id = last<protocol::RecorderStart>()->recordingId;
    send(protocol::RecorderStarted{id});
    return id;
  }
  bool recordEnabled() const { return app.viewModel()["controls"]["recordEnabled"].get<bool>(); }
  size_t starts() const { return all<protocol::RecorderStart>().size(); }
};

TEST(Recording, TheClockReadsTheTimeSinceTheStartWhenItsTicksComeLate) {
  RecordingStudio s;
  s.send(protocol::ToggleRecord{});
  const std::string take = s.last<protocol::RecorderStart>()->recordingId;
  s.now += 40;  // the recorder answers a moment later: the clock starts then
  s.send(protocol::RecorderStarted{take});
  const std::string clock = s.timersOf("recordClock").at(0);
  // A busy page runs the 1000 ms timer late and merges ticks: each reading is the whole
  // seconds since the start, whatever the number of ticks so far.
  for (const auto& [at, seconds] : {std::pair{1300.0, 1}, {2600.0, 2}, {5300.0, 5}, {51640.0, 51}, {52000.0, 51}}) {
    s.now = at;
    s.send(protocol::TimerFired{clock});
    EXPECT_EQ(s.app.recording().state().recordSeconds, seconds) << "at " << at << " ms";
  }
  EXPECT_EQ(s.app.viewModel()["labels"]["recordClock"], "00:51");
}

TEST(Recording, RecordsTheLiveOutputAndSavesOneFileWhenStopped) {
  RecordingStudio s;
  s.send(protocol::ToggleRecord{});
  auto start = *s.last<protocol::RecorderStart>();
  EXPECT_EQ(start.streamId, s.outputOf("demo-out"));
  EXPECT_EQ(start.mimeType, "video/webm;codecs=vp9,opus");
  EXPECT_EQ(start.timesliceMs, 250);
  EXPECT_FALSE(start.recordingId.empty());
  s.send(protocol::RecorderStarted{start.recordingId});
  EXPECT_TRUE(s.app.recording().state().isRecording);
  EXPECT_EQ(s.toastTexts().back(), "Recording live AI feed…");

  for (int second = 1; second <= 3; ++second) {
    s.advanceTo(s.now + 1000);
    EXPECT_EQ(s.app.recording().state().recordSeconds, second);
  }
  EXPECT_EQ(s.app.viewModel()["labels"]["recordClock"], "00:03");
  s.send(protocol::ToggleRecord{});
  EXPECT_EQ(s.last<protocol::RecorderStop>()->recordingId, start.recordingId);
  EXPECT_EQ(s.app.recording().state().recordSeconds, 0) << "the clock reads 0 at once";
  EXPECT_FALSE(s.app.recording().state().isRecording);
  EXPECT_TRUE(s.all<protocol::RecordingSave>().empty()) << "saved when the recorder stops";
  s.advanceTo(s.now + 5000);
  EXPECT_EQ(s.app.recording().state().recordSeconds, 0);

  s.send(protocol::RecorderStopped{start.recordingId});
  auto saves = s.all<protocol::RecordingSave>();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].recordingId, start.recordingId);
  EXPECT_TRUE(std::regex_match(saves[0].fileName, std::regex(R"(brivana-recording-\d{13}\.webm)")))
      << saves[0].fileName;
  EXPECT_EQ(saves[0].contentType, "video/webm");
  EXPECT_EQ(saves[0].revokeAfterMs, 3000);
  const auto shown = s.toastTexts();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Recording saved (.webm)"), 0)
      << "not before the file is written";
  s.send(protocol::DownloadFinished{saves[0].downloadId, true, ""});
  EXPECT_EQ(s.toastTexts().back(), "Recording saved (.webm)");
}

// The success toast waits for the platform to have written the file; a failure names why.
TEST(Downloads, OnlyAWrittenFileIsReportedAsSaved) {
  struct Case {
    bool snapshot;
    bool ok;
    std::string reason;
    std::string toast;
    ToastTone tone;
  };
  const Case cases[] = {
      {false, true, "", "Recording saved (.webm)", ToastTone::Success},
      {false, false, "There is not enough room on the drive",
       "Recording could not be saved: There is not enough room on the drive", ToastTone::Error},
      {false, false, "", "Recording could not be saved", ToastTone::Error},
      {true, true, "", "Snapshot saved as PNG", ToastTone::Success},
      {true, false, "the download was cancelled",
       "Snapshot could not be saved: the download was cancelled", ToastTone::Error},
  };
  for (const auto& c : cases) {
    RecordingStudio s;
    std::string downloadId;
    if (c.snapshot) {
      s.send(protocol::TakeSnapshot{});
      downloadId = s.last<protocol::SnapshotSave>()->downloadId;
      s.send(protocol::SnapshotResult{downloadId, true});
    } else {
      const std::string take = s.record();
      s.send(protocol::ToggleRecord{});
      s.send(protocol::RecorderStopped{take});
      downloadId = s.last<protocol::RecordingSave>()->downloadId;
    }
    const auto before = s.toastTexts();
    EXPECT_EQ(std::count(before.begin(), before.end(), c.toast), 0) << "not before the outcome";
    s.send(protocol::DownloadFinished{downloadId, c.ok, c.reason});
    const auto& toasts = s.app.toasts();
    EXPECT_EQ(toasts.back().text, c.toast);
    EXPECT_EQ(toasts.back().tone, c.tone) << c.toast;
    // Reported once: a repeat of the outcome is not shown again.
    const size_t count = s.log.size();
    s.send(protocol::DownloadFinished{downloadId, c.ok, c.reason});
    EXPECT_EQ(s.typesSince(count), std::vector<std::string>{"log"}) << c.toast;
    EXPECT_TRUE(s.recordEnabled()) << c.toast;
  }
}

TEST(Recording, ANewTakeStartsOnlyOnceTheLastOneIsSaved) {
  RecordingStudio s;
  const std::string first = s.record();
  EXPECT_TRUE(s.recordEnabled()) << "Stop is offered";
  s.send(protocol::ToggleRecord{});  // Stop
  EXPECT_FALSE(s.recordEnabled()) << "finishing";
  // A quick Rec (or the second click of a double click) while the recorder finishes.
  s.send(protocol::ToggleRecord{});
  s.send(protocol::ToggleRecord{});
  EXPECT_EQ(s.starts(), 1u);
  EXPECT_EQ(s.all<protocol::RecorderStop>().size(), 1u);
  EXPECT_FALSE(s.app.recording().state().isRecording);

  s.send(protocol::RecorderStopped{first});
  const auto save = *s.last<protocol::RecordingSave>();
  EXPECT_FALSE(s.recordEnabled()) << "saving";
  s.send(protocol::ToggleRecord{});
  EXPECT_EQ(s.starts(), 1u);

  s.send(protocol::DownloadFinished{save.downloadId, true, ""});
  EXPECT_TRUE(s.recordEnabled());
  s.send(protocol::ToggleRecord{});
  ASSERT_EQ(s.starts(), 2u);
  const std::string second = s.last<protocol::RecorderStart>()->recordingId;
  EXPECT_NE(second, first);
  // A late report of the first take changes nothing of the second.
  s.send(protocol::RecorderStarted{second});
  s.send(protocol::RecorderStopped{first});
  EXPECT_TRUE(s.app.recording().state().isRecording);
  EXPECT_EQ(s.all<protocol::RecordingSave>().size(), 1u);
}

TEST(Recording, ATickOfTheLastTakesClockDoesNotCountForTheNext) {
  RecordingStudio s;
  const std::string first = s.record();
  const auto clock = s.timersOf("recordClock");
  ASSERT_EQ(clock.size(), 1u);
  s.send(protocol::ToggleRecord{});
  s.send(protocol::RecorderStopped{first});
  s.send(protocol::DownloadFinished{s.last<protocol::RecordingSave>()->downloadId, true, ""});
  EXPECT_TRUE(s.timersOf("recordClock").empty());

  s.record();
  // The old clock fired before its cancel reached the shell.
  s.send(protocol::TimerFired{clock.front()});
  EXPECT_EQ(s.app.recording().state().recordSeconds, 0);
  s.advanceTo(s.now + 1000);
  EXPECT_EQ(s.app.recording().state().recordSeconds, 1);
}

TEST(Recording, StopAllStopsTheTakeWhereverItIs) {
  // Stopped before its recorder reported in: the late start does not resume it.
  RecordingStudio starting;
  starting.send(protocol::ToggleRecord{});
  const std::string id = starting.last<protocol::RecorderStart>()->recordingId;
  starting.send(protocol::ToggleLive{});
  EXPECT_EQ(starting.last<protocol::RecorderStop>()->recordingId, id);
  starting.send(protocol::RecorderStarted{id});
  EXPECT_FALSE(starting.app.recording().state().isRecording);
  EXPECT_TRUE(starting.timersOf("recordClock").empty());
  starting.send(protocol::RecorderStopped{id});
  EXPECT_EQ(starting.last<protocol::RecordingSave>()->recordingId, id);

  // The recorder ended on its own (its stream went away): saved, the clock stops.
  RecordingStudio ended;
  const std::string take = ended.record();
  ended.advanceTo(ended.now + 2000);
  ended.send(protocol::RecorderStopped{take});
  EXPECT_FALSE(ended.app.recording().state().isRecording);
  EXPECT_EQ(ended.app.recording().state().recordSeconds, 0);
  EXPECT_EQ(ended.all<protocol::RecordingSave>().size(), 1u);
  EXPECT_TRUE(ended.all<protocol::RecorderStop>().empty());

  // Stop-all while a take is saving has nothing to stop.
  const size_t mark = ended.log.size();
  ended.send(protocol::ToggleLive{});
  EXPECT_TRUE(ended.all<protocol::RecorderStop>(mark).empty());
}

TEST(Recording, RefusalsAndFormatChoice) {
  FakeShell idle;
  idle.start();
  idle.send(protocol::ToggleRecord{});
  EXPECT_EQ(idle.toastTexts(), std::vector<std::string>{"Start the live camera to record"});
  EXPECT_FALSE(idle.last<protocol::RecorderStart>());

  RecordingStudio failing;
  failing.send(protocol::ToggleRecord{});
  failing.send(protocol::RecorderFailed{failing.last<protocol::RecorderStart>()->recordingId});
  EXPECT_EQ(failing.toastTexts().back(), "MediaRecorder is unavailable in this environment");
  EXPECT_FALSE(failing.app.recording().state().isRecording);
  EXPECT_TRUE(failing.recordEnabled()) << "a failed start does not block the next";
  failing.send(protocol::ToggleRecord{});
  EXPECT_EQ(failing.starts(), 2u);

  FakeShell plain;
  plain.capabilities.recorderVp9Opus = false;
  plain.start();
  plain.send(protocol::StartLive{});
  plain.send(protocol::MediaCaptured{plain.last<protocol::MediaCapture>()->requestId, std::nullopt});
  plain.send(protocol::EngineRemoteStream{protocol::EngineName::Demo, plain.last<protocol::DemoStart>()->generation,
                                          MediaStreamInfo{"out", 0, 1}});
  plain.send(protocol::ToggleRecord{});
  EXPECT_EQ(plain.last<protocol::RecorderStart>()->mimeType, "video/webm");
}

// ---- snapshot ----

TEST(Snapshot, AsksForAPngNamedByTheTimeWithTheMirrorAndReportsTheOutcome) {
  LiveStudio s;
  s.send(protocol::TakeSnapshot{});
  auto save = *s.last<protocol::SnapshotSave>();
  EXPECT_TRUE(std::regex_match(save.fileName, std::regex(R"(brivana-\d{13}\.png)")));
  EXPECT_TRUE(save.mirror);
  EXPECT_EQ(save.revokeAfterMs, 3000);
  s.send(protocol::SnapshotResult{save.downloadId, true});
  s.send(protocol::DownloadFinished{save.downloadId, true, ""});
  EXPECT_EQ(s.toastTexts().back(), "Snapshot saved as PNG");
  s.send(protocol::ToggleMirror{});
  s.send(protocol::TakeSnapshot{});
  auto second = *s.last<protocol::SnapshotSave>();
  EXPECT_FALSE(second.mirror);
  EXPECT_NE(second.downloadId, save.downloadId);
  s.send(protocol::SnapshotResult{second.downloadId, false});
  EXPECT_EQ(s.toastTexts().back(), "Start the live camera before taking a snapshot");
}

TEST(Snapshot, NamesTheFileWithAWholeNumberWhateverTheShellsClockSays) {
  for (double wallNow : {1e300, -1e300, -0.5, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    LiveStudio s;
    s.wallEpoch = wallNow;
    s.send(protocol::TakeSnapshot{});
    EXPECT_TRUE(std::regex_match(s.last<protocol::SnapshotSave>()->fileName, std::regex(R"(brivana-\d+\.png)")))
        << wallNow << ": " << s.last<protocol::SnapshotSave>()->fileName;
  }
}

}  // namespace
}  // namespace brivana
