#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>

#include "engines/demo_stage.h"
#include "fake_shell.h"
#include "looks/effects.h"
#include "studio/labels.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

struct LiveStudio : FakeShell {
  LiveStudio() {
    start();
    send(protocol::StartLive{});
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId,
                                 MediaStreamInfo{"cam", 1, 1}});
    send(protocol::EngineRemoteStream{protocol::EngineName::Demo, last<protocol::DemoStart>()->generation,
                                      MediaStreamInfo{"demo-out", 1, 1}});
  }
};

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

TEST(RecordClock, FormatsMinutesAndSecondsWithTwoDigitsAtLeast) {
  const std::pair<int, const char*> cases[] = {
      {0, "00:00"}, {7, "00:07"}, {59, "00:59"}, {65, "01:05"}, {600, "10:00"}, {6000, "100:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatRecordClock(seconds), text) << seconds;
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

// ---- keyboard ----

TEST(Keyboard, FTogglesFocusViewOnlyOutsideTextFieldsWithoutModifiersInLiveCam) {
  struct Case {
    const char* name;
    protocol::KeyDown key;
    bool talkingVideo;
    bool toggles;
  } cases[] = {
      {"f", {"f", false, false, false, false}, false, true},
      {"F", {"F", false, false, false, false}, false, true},
      {"typing", {"f", false, false, false, true}, false, false},
      {"ctrl", {"f", false, true, false, false}, false, false},
      {"alt", {"f", true, false, false, false}, false, false},
      {"meta", {"F", false, false, true, false}, false, false},
      {"talking video", {"f", false, false, false, false}, true, false},
      {"g", {"g", false, false, false, false}, false, false},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    if (c.talkingVideo) s.send(protocol::ChangeWorkspaceMode{WorkspaceMode::TalkingVideo});
    const size_t mark = s.log.size();
    s.send(c.key);
    EXPECT_EQ(s.app.layout().state().obsMode, c.toggles) << c.name;
    EXPECT_EQ(s.all<protocol::PreventDefault>(mark).size(), c.toggles ? 1u : 0u) << c.name;
    if (c.toggles) {
      s.send(c.key);
      EXPECT_FALSE(s.app.layout().state().obsMode) << c.name << " toggles back";
    }
  }
}

TEST(Keyboard, EscapeClosesFocusViewAndTheDrawerTogether) {
  FakeShell s;
  s.start();
  s.send(protocol::EnterObsMode{});
  s.send(protocol::OpenSettings{});
  const int generation = s.app.preferences().state().settingsDrawerGeneration;
  const size_t mark = s.log.size();
  s.send(protocol::KeyDown{"Escape", false, false, false, true});
  EXPECT_FALSE(s.app.layout().state().obsMode);
  EXPECT_FALSE(s.app.preferences().state().settingsOpen);
  EXPECT_GT(s.app.preferences().state().settingsDrawerGeneration, generation);
  EXPECT_TRUE(s.all<protocol::PreventDefault>(mark).empty()) << "Escape keeps its default";
}

TEST(Keyboard, AltDigitSelectsTheEffectAndTellsTheDemoRenderer) {
  LiveStudio s;
  size_t mark = s.log.size();
  s.send(protocol::KeyDown{"1", true, false, false, true});
  EXPECT_EQ(s.typesSince(mark).front(), "preventDefault") << "even while typing in a field";
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk");
  EXPECT_EQ(s.toastTexts().back(), "Effect selected: Cyberpunk");
  auto update = *s.last<protocol::DemoUpdate>();
  EXPECT_EQ(update.paint.cameraFilter, "contrast(1.25) saturate(1.45) hue-rotate(-16deg)");
  EXPECT_EQ(update.paint.subtitle.size() > 0, true);
  mark = s.log.size();
  s.send(protocol::KeyDown{"8", true, false, false, false});
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk") << "7, 8 and 9 select nothing";
  EXPECT_TRUE(s.all<protocol::PreventDefault>(mark).empty()) << "and keep their default";
  s.send(protocol::KeyDown{"2", true, true, false, false});
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk") << "not with Ctrl";
}

// ---- preferences dialog ----

TEST(ConnectionCheck, ReadsTheHealthAnswer) {
  struct Case {
    int status;
    const char* body;
    bool networkError;
    const char* result;
  } cases[] = {
      {200, R"({"ok":true,"version":"0.1.0"})", false, "Connected to Brivana Cloud"},
      {200, R"({"version":"0.1.0"})", false, "Unexpected response"},
      {200, R"({"ok":false})", false, "Unexpected response"},
      {200, R"({"ok":1})", false, "Connected to Brivana Cloud"},
      {200, "<html>hi</html>", false, "Server unreachable"},
      {503, R"({"ok":true})", false, "Server unreachable"},
      {0, "", true, "Server unreachable"},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    s.run(s.app.changeBaseUrl("http://127.0.0.1:8787//"));
    s.send(protocol::OpenSettings{});
    s.send(protocol::CheckConnection{});
    ASSERT_EQ(s.requests.size(), 1u);
    const auto& request = s.requests[0];
    EXPECT_EQ(request.url, "http://127.0.0.1:8787/health");
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.headers.empty()) << "no Authorization header";
    EXPECT_FALSE(request.body);
    EXPECT_TRUE(s.app.viewModel()["settingsDrawer"]["checking"]);
    s.send(protocol::HttpResponse{request.requestId, c.status, c.body, c.networkError});
    EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]) << c.body;
    EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["connectionResult"], c.result) << c.body;
  }
}

TEST(ConnectionCheck, ReopeningClearsTheResultAndDropsAnOldAnswer) {
  FakeShell s;
  s.start();
  s.send(protocol::OpenSettings{});
  s.send(protocol::CheckConnection{});
  const auto first = s.requests.back();
  s.send(protocol::CloseSettings{});
  s.send(protocol::OpenSettings{});
  s.send(protocol::HttpResponse{first.requestId, 200, R"({"ok":true})", false});
  EXPECT_TRUE(s.app.viewModel()["settingsDrawer"]["connectionResult"].is_null());
  EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]);
}

TEST(ConnectionCheck, EndsWhenASignInToAnotherServerRecreatesTheDialog) {
  FakeShell s;
  s.start();
  s.send(protocol::OpenSettings{});
  s.send(protocol::CheckConnection{});
  const auto check = s.requests.back();
  s.send(protocol::SignIn{"https://studio.example.com", "ada@example.com", "pw", false});
  s.send(protocol::HttpResponse{s.requests.back().requestId, 200,
                                R"({"token":"t","email":"ada@example.com","providers":{}})", false});
  ASSERT_TRUE(s.app.preferences().state().settingsOpen);
  s.send(protocol::HttpResponse{check.requestId, 200, R"({"ok":true})", false});
  EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]);
  EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["connectionResult"], "Connected to Brivana Cloud");
}

TEST(SettingsDrawer, ChipsFollowTheProviderFlags) {
  struct Case {
    const char* flags;
    std::vector<bool> active;  // Live Avatar, Translation, Voice Engine, Pro Video
  } cases[] = {
      {"{}", {false, false, false, false}},
      {R"({"fal":true})", {true, false, false, true}},
      {R"({"decart":true,"gemini":true,"elevenlabs":true})", {true, true, true, false}},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    s.run(s.app.deliverProviders(providerFlagsFromJson(Json::parse(c.flags))));
    const Json chips = s.app.viewModel()["settingsDrawer"]["chips"];
    std::vector<bool> active;
    for (const auto& chip : chips) active.push_back(chip["active"]);
    EXPECT_EQ(active, c.active) << c.flags;
    EXPECT_EQ(chips[0]["label"], "Live Avatar");
    EXPECT_EQ(chips[3]["label"], "Pro Video");
  }
}

// ---- stage and bar labels ----

TEST(StageLabels, FollowTheLiveStateAndViewMode) {
  FakeShell s;
  s.start();
  Json view = s.app.viewModel();
  EXPECT_EQ(view["labels"]["statusPill"]["text"], "Standby");
  EXPECT_EQ(view["labels"]["fpsText"], "-- fps");
  EXPECT_EQ(view["labels"]["latencyText"], "-- ms");
  EXPECT_EQ(view["labels"]["liveButton"], "Go Live");
  EXPECT_FALSE(view["controls"]["snapshotEnabled"]);
  EXPECT_FALSE(view["controls"]["recordEnabled"]);

  s.send(protocol::ChangeViewMode{ViewMode::Original});
  EXPECT_FALSE(s.app.viewModel()["showRawView"]) << "no raw stream yet";
  s.send(protocol::StartLive{});
  view = s.app.viewModel();
  EXPECT_EQ(view["labels"]["statusPill"]["text"], "Connecting…");
  EXPECT_EQ(view["labels"]["liveButton"], "Connecting…");
  EXPECT_EQ(view["labels"]["startButton"], "Starting Camera…");
  EXPECT_FALSE(view["controls"]["liveEnabled"]);

  s.send(protocol::MediaCaptured{s.last<protocol::MediaCapture>()->requestId,
                                 MediaStreamInfo{"cam", 1, 1}});
  s.send(protocol::EngineRemoteStream{protocol::EngineName::Demo, s.last<protocol::DemoStart>()->generation,
                                      MediaStreamInfo{"out", 1, 1}});
  view = s.app.viewModel();
  EXPECT_TRUE(view["showRawView"]);
  EXPECT_EQ(view["labels"]["stageTag"], "Original Camera");
  EXPECT_EQ(view["labels"]["fpsText"], "30 fps");
  EXPECT_EQ(view["labels"]["latencyText"], "14 ms");
  EXPECT_EQ(view["labels"]["liveButton"], "Stop Live");
  EXPECT_TRUE(view["controls"]["snapshotEnabled"]);
  s.send(protocol::EnterObsMode{});
  EXPECT_FALSE(s.app.viewModel()["showRawView"]) << "Focus View always shows the AI output";
  s.send(protocol::ExitObsMode{});
  s.send(protocol::ChangeViewMode{ViewMode::Ai});
  EXPECT_EQ(s.app.viewModel()["labels"]["stageTag"], "Demo Preview");
}

// ---- demo paint ----

TEST(DemoPaint, FilterTintTitleAndSubtitleFollowTheLook) {
  const auto* marcus = voice::findPersona("demo-anchor");
  const auto* noir = &looks::effectOrDefault("fx-noir");
  const auto* none = &looks::effectOrDefault("fx-none");
  const std::string exactly76(76, 'a');

  auto plain = engines::demoPaint({nullptr, nullptr, "", std::nullopt, std::nullopt});
  EXPECT_EQ(plain.cameraFilter, "contrast(1.06) saturate(1.08)");
  EXPECT_EQ(plain.tint, "transparent");
  EXPECT_EQ(plain.title, "Brivana · Demo Stage");
  EXPECT_EQ(plain.subtitle,
            "Connect your Decart API key in Settings for live full-character WebRTC swaps");
  EXPECT_EQ(plain.avatarStroke, "#0A84FF");
  EXPECT_EQ(plain.avatarFilter, "none");

  auto persona = engines::demoPaint({marcus, none, exactly76, "/personas/marcus.jpg", std::nullopt});
  EXPECT_EQ(persona.cameraFilter, "contrast(1.04) saturate(1.04)") << "fx-none is no effect";
  EXPECT_EQ(persona.tint, "rgba(10, 132, 255, 0.04)");
  EXPECT_EQ(persona.title, "Demo Stage · Marcus");
  EXPECT_EQ(persona.subtitle, exactly76);
  EXPECT_EQ(persona.avatarStroke, "#0A84FF");

  auto styled = engines::demoPaint({marcus, noir, exactly76 + "b", std::nullopt, std::nullopt});
  EXPECT_EQ(styled.cameraFilter, "grayscale(1) contrast(1.34) brightness(1.02)");
  EXPECT_EQ(styled.tint, "rgba(255, 255, 255, 0.03)");
  EXPECT_EQ(styled.avatarFilter, "contrast(1.04) saturate(1.04)") << "the tile ignores the effect";
  EXPECT_EQ(styled.subtitle, exactly76 + "…");
}

TEST(DemoPaint, TruncationCountsCharactersNotBytes) {
  const std::string accents = "é" + std::string(75, 'x') + "ü";  // 77 characters
  EXPECT_EQ(engines::truncateWithEllipsis(accents, 76), "é" + std::string(75, 'x') + "…");
  EXPECT_EQ(engines::truncateWithEllipsis("é·ü", 3), "é·ü");
}

TEST(ComposePrompt, AppendsTheEffectToTheTrimmedLookText) {
  const auto* cyber = &looks::effectOrDefault("fx-cyberpunk");
  EXPECT_EQ(looks::composePrompt("  a studio look \n", cyber),
            "a studio look, cyberpunk neon rim lighting, futuristic rain reflections, high contrast");
  EXPECT_EQ(looks::composePrompt("   ", cyber), cyber->promptAddon);
  EXPECT_EQ(looks::composePrompt(" look ", &looks::effectOrDefault("fx-none")), "look");
  EXPECT_EQ(looks::composePrompt(" look ", nullptr), "look");
}

}  // namespace
}  // namespace brivana

namespace brivana {
namespace {

TEST(Layout, IntentsSwitchTabsWorkspaceAndInspector) {
  testing::FakeShell s;
  s.start();
  s.send(protocol::ChangeTab{InspectorTab::Room});
  EXPECT_EQ(s.app.viewModel()["activeTab"], "room");
  s.send(protocol::ToggleInspector{});
  EXPECT_FALSE(s.app.layout().state().inspectorOpen);
  s.send(protocol::ChangeWorkspaceMode{WorkspaceMode::TalkingVideo});
  EXPECT_FALSE(s.app.viewModel()["showsLiveCam"]);
  s.send(protocol::EnterObsMode{});
  EXPECT_EQ(s.app.viewModel()["workspaceMode"], "talking-video");
  EXPECT_TRUE(s.app.viewModel()["showsLiveCam"]) << "Focus View shows the live stage";
  s.send(protocol::KeyDown{"Escape", false, false, false, false});
  EXPECT_FALSE(s.app.layout().state().obsMode);
  EXPECT_EQ(s.app.viewModel()["workspaceMode"], "talking-video") << "leaving Focus View returns";
}

}  // namespace
}  // namespace brivana
