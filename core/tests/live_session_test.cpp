#include <gtest/gtest.h>

#include <functional>

#include "fake_shell.h"
#include "live_studio.h"
#include "studio/labels.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

const MediaStreamInfo kCamera{"cam-1", 1, 1};

struct Studio : FakeShell {
  explicit Studio(const char* flags = "{}") {
    start();
    run(app.deliverProviders(providerFlagsFromJson(Json::parse(flags))));
  }
  // Presses Go Live and answers the capture request.
  void goLive(std::optional<MediaStreamInfo> camera = kCamera) {
    send(protocol::StartLive{});
    auto capture = last<protocol::MediaCapture>();
    ASSERT_TRUE(capture);
    send(protocol::MediaCaptured{capture->requestId, camera});
    answerEngineCredential();
  }
  int generation() const {
    if (auto demo = last<protocol::DemoStart>()) return demo->generation;
    return last<protocol::EngineConnect>()->generation;
  }
  const LiveTelemetry& telemetry() const { return app.liveSession().state().telemetry; }
};

// ---- engine choice ----

struct ChoiceCase {
  const char* name;
  const char* flags;
  bool decartMode;  // switch to the cloud engine mode even without a video provider
  bool camera;
  const char* connectedEngine;  // "" when none is tried
  const char* message;          // toast after the attempt ("" when none yet)
  TelemetryState state;
  EngineMode modeAfter;
};

TEST(GoLive, EngineChoiceTakesTheFirstMatchingRowOnly) {
  const ChoiceCase cases[] = {
      {"only elevenlabs, camera", R"({"elevenlabs":true})", true, true, "",
       "Live video engine is currently offline.", TelemetryState::Error, EngineMode::Cloud},
      {"only elevenlabs, no camera", R"({"elevenlabs":true})", true, false, "",
       "Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
       TelemetryState::Error, EngineMode::Demo},
      {"gpu and fal", R"({"personalive":true,"fal":true})", false, true, "gpu", "",
       TelemetryState::Connecting, EngineMode::Cloud},
      {"gpu without camera", R"({"personalive":true})", false, false, "",
       "Camera permission is required for your 1080p GPU WebRTC server. Switching to Demo "
       "Preview.",
       TelemetryState::Error, EngineMode::Demo},
      {"simli without camera", R"({"simli":true,"fal":true})", false, false, "simli", "",
       TelemetryState::Connecting, EngineMode::Cloud},
      {"decart before fal", R"({"decart":true,"fal":true})", false, true, "decart", "",
       TelemetryState::Connecting, EngineMode::Cloud},
      {"fal", R"({"fal":true})", false, true, "cloud", "", TelemetryState::Connecting,
       EngineMode::Cloud},
      {"fal without camera", R"({"fal":true})", false, false, "",
       "Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
       TelemetryState::Error, EngineMode::Demo},
  };
  for (const auto& c : cases) {
    Studio s(c.flags);
    if (c.decartMode) s.send(protocol::ChangeEngineMode{EngineMode::Cloud});
    s.goLive(c.camera ? std::optional(kCamera) : std::nullopt);
    auto connects = s.all<protocol::EngineConnect>();
    if (*c.connectedEngine) {
      ASSERT_EQ(connects.size(), 1u) << c.name;
      EXPECT_EQ(protocol::toString(connects[0].engine), c.connectedEngine) << c.name;
    } else {
      EXPECT_TRUE(connects.empty()) << c.name;
    }
    EXPECT_EQ(s.toastTexts(), *c.message ? std::vector<std::string>{c.message}
                                         : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(s.telemetry().state, c.state) << c.name;
    EXPECT_EQ(s.app.liveSession().state().engineMode, c.modeAfter) << c.name;
  }
}

TEST(GoLive, OfflineCloudRunsStopAllAndReleasesTheCamera) {
  Studio s(R"({"elevenlabs":true})");
  s.send(protocol::ChangeEngineMode{EngineMode::Cloud});
  s.goLive();
  EXPECT_EQ(s.last<protocol::StreamRelease>()->streamId, "cam-1");
  EXPECT_FALSE(s.app.liveSession().state().rawStream);
  EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
}

struct ConnectCase {
  const char* flags;
  bool ok;
  const char* error;
  Json result;
  const char* toast;
  TelemetryState state;
};

TEST(GoLive, ConnectOutcomesShowTheEnginesMessages) {
  const ConnectCase cases[] = {
      {R"({"personalive":true})", true, "", Json{{"transport", "webrtc"}, {"offerGpu", "RTX 4090"}},
       "1080p GPU WebRTC connected on RTX 4090 (Primary Face Lock active)",
       TelemetryState::Connecting},
      {R"({"personalive":true,"fal":true})", false, "", nullptr, "GPU WebRTC connection failed.",
       TelemetryState::Error},
      {R"({"simli":true})", true, "", nullptr,
       "Simli 30fps Live Avatar connected — speak or translate live!", TelemetryState::Connecting},
      {R"({"simli":true})", false, "", nullptr, "Simli connection failed.", TelemetryState::Error},
      {R"({"decart":true})", true, "", nullptr, "Brivana Cloud HD Live connected",
       TelemetryState::Connecting},
      {R"({"decart":true})", false, "Token refused", nullptr, "Token refused", TelemetryState::Error},
      {R"({"fal":true})", true, "", "eden", "Brivana Cloud HD Live connected with Adam voice",
       TelemetryState::Connecting},
      {R"({"fal":true})", true, "", "flux", "Brivana Cloud HD Live streaming",
       TelemetryState::Connecting},
      {R"({"fal":true})", false, "", nullptr, "Failed to connect to live cloud video.",
       TelemetryState::Error},
  };
  for (const auto& c : cases) {
    Studio s(c.flags);
    s.goLive();
    auto connect = *s.last<protocol::EngineConnect>();
    const size_t mark = s.log.size();
    s.send(protocol::EngineConnectResult{connect.engine, connect.generation, c.ok, c.error, c.result});
    EXPECT_EQ(s.toastTexts(), std::vector<std::string>{c.toast}) << c.flags;
    EXPECT_EQ(s.telemetry().state, c.state) << c.flags;
    const auto after = s.typesSince(mark);
    const bool stopped = std::find(after.begin(), after.end(), "engineDisconnect") != after.end();
    EXPECT_EQ(stopped, !c.ok) << "a failed start runs stop-all: " << c.flags;
    EXPECT_EQ(s.all<protocol::EngineConnect>().size(), 1u) << "no fall-back engine: " << c.flags;
  }
}

TEST(GoLive, ConnectOptionsCarryTheSessionAndLook) {
  Studio fal(R"({"fal":true})");
  fal.goLive();
  auto cloud = *fal.last<protocol::EngineConnect>();
  EXPECT_EQ(cloud.options["endpointId"], "vast/eden-live-14b-video");
  EXPECT_EQ(cloud.options["authToken"], "");
  EXPECT_EQ(cloud.options["localStream"], "cam-1");
  EXPECT_EQ(cloud.options["avatarImageUrl"], "brivana://studio/personas/marcus.jpg");
  EXPECT_EQ(cloud.options["prompt"],
            "Natural everyday real webcam portrait of an American man in a dark grey t-shirt");

  Studio model(R"({"fal":true,"falLiveModel":"fal-ai/other"})");
  model.goLive();
  EXPECT_EQ(model.last<protocol::EngineConnect>()->options["endpointId"], "fal-ai/other");

  Studio simli(R"({"simli":true})");
  simli.goLive(std::nullopt);
  auto connect = *simli.last<protocol::EngineConnect>();
  EXPECT_TRUE(connect.options["localStream"].is_null());
  EXPECT_EQ(connect.options["listenToMic"], true);
}

TEST(GoLive, CaptureAsksForTheCameraAndMicrophoneTogether) {
  Studio plain;
  plain.send(protocol::SelectDevice{protocol::DeviceRole::Camera, "cam-42"});
  plain.send(protocol::StartLive{});
  auto capture = *plain.last<protocol::MediaCapture>();
  EXPECT_EQ(capture.video.deviceId, "cam-42");
  EXPECT_FALSE(capture.audio.deviceId);
  EXPECT_EQ(capture.video.width, 1280);
  EXPECT_EQ(capture.video.height, 720);
  EXPECT_EQ(capture.video.frameRate, 30);
  EXPECT_TRUE(capture.audio.echoCancellation && capture.audio.noiseSuppression &&
              capture.audio.autoGainControl);
  EXPECT_EQ(plain.telemetry().state, TelemetryState::Connecting);

  Studio gpu(R"({"personalive":true})");
  gpu.send(protocol::StartLive{});
  auto big = *gpu.last<protocol::MediaCapture>();
  EXPECT_EQ(big.video.width, 1920);
  EXPECT_EQ(big.video.height, 1080);
  EXPECT_EQ(big.video.frameRate, 60);
}

TEST(GoLive, StepsRunInOrderAndTheCameraFeedsMeterAndVoice) {
  Studio s;
  s.send(protocol::ToggleCam{});  // camera off before going live
  const size_t mark = s.log.size();
  s.goLive();
  const auto types = s.typesSince(mark);
  const std::vector<std::string> expected = {
      // stop-all first (no record clock runs, so none is cancelled)
      "voiceStopAll", "engineDisconnect", "engineDisconnect",
      "engineDisconnect", "engineDisconnect", "micMeterStop",
      // then unlock, capture and what the capture starts
      "voiceUnlock", "mediaCapture", "mediaDevicesEnumerate", "streamSetTracksEnabled",
      "streamSetTracksEnabled", "liveOutputCompose", "micMeterStart", "voiceUnlock", "recognizerStart", "demoStart"};
  EXPECT_EQ(types, expected);
  auto tracks = s.all<protocol::StreamSetTracksEnabled>();
  EXPECT_EQ(tracks[0].kind, protocol::TrackKind::Audio);
  EXPECT_TRUE(tracks[0].enabled);
  EXPECT_EQ(tracks[1].kind, protocol::TrackKind::Video);
  EXPECT_FALSE(tracks[1].enabled);
  EXPECT_EQ(s.last<protocol::MicMeterStart>()->streamId, "cam-1");

  // With speech-to-speech the avatar voice listens to the captured stream, before the engine.
  Studio voiced(R"({"elevenlabs":true})");
  voiced.goLive();
  ASSERT_TRUE(voiced.last<protocol::PhraseCaptureStart>());
  EXPECT_EQ(voiced.last<protocol::PhraseCaptureStart>()->streamId, "cam-1");
  Studio muted(R"({"elevenlabs":true})");
  muted.send(protocol::ToggleMic{});
  muted.goLive();
  EXPECT_FALSE(muted.last<protocol::PhraseCaptureStart>()) << "no avatar voice with the mic off";
}

// ---- demo ----

TEST(DemoStart, OutputStreamGoesLiveWithItsMessage) {
  struct Case {
    bool camera;
    const char* toast;
  } cases[] = {{true, "Demo Preview live · Marcus"},
               {false, "No webcam detected — running Synthetic Demo Stage"}};
  for (const auto& c : cases) {
    Studio s;
    s.goLive(c.camera ? std::optional(kCamera) : std::nullopt);
    auto demo = *s.last<protocol::DemoStart>();
    EXPECT_EQ(demo.sourceStreamId, c.camera ? std::optional<std::string>("cam-1") : std::nullopt);
    EXPECT_EQ(demo.paint.title, "Demo Stage · Marcus");
    s.send(protocol::EngineRemoteStream{protocol::EngineName::Demo, demo.generation, MediaStreamInfo{"demo-out", 1, 1}});
    s.send(protocol::EngineConnectResult{protocol::EngineName::Demo, demo.generation, true, "", nullptr});
    EXPECT_EQ(s.toastTexts(), std::vector<std::string>{c.toast});
    EXPECT_EQ(s.app.liveSession().state().aiStream, "demo-out");
    EXPECT_EQ(s.app.peerLink().localStream(), s.outputOf("demo-out")) << "the peer link sends the new output";
    EXPECT_EQ(s.telemetry().state, TelemetryState::Live);
    EXPECT_EQ(s.telemetry().fps, 30);
    EXPECT_EQ(s.telemetry().latencyMs, 14);
    EXPECT_EQ(s.telemetry().resolution, "1280x720");
    // The painter's canvas is the one the telemetry reports, and it fails with the core's text.
    EXPECT_EQ(std::to_string(demo.canvas.width) + "x" + std::to_string(demo.canvas.height), s.telemetry().resolution);
    EXPECT_EQ(demo.canvas.frameRate, s.telemetry().fps);
    EXPECT_EQ(demo.canvas.unavailableText, "Could not initialize 2D canvas context for demo preview.");
    EXPECT_EQ(s.app.viewModel()["labels"]["statusPill"]["text"], "Demo Preview");
  }
}

TEST(DemoStart, ThePainterGetsItsCanvasOnceAtStartBeforeAnyGoLive) {
  Studio s;
  const auto prepared = s.all<protocol::DemoPrepare>();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_FALSE(s.last<protocol::DemoStart>());
  for (int round = 0; round < 2; ++round) {
    s.goLive();
    const auto started = s.last<protocol::DemoStart>()->canvas;
    EXPECT_EQ(prepared[0].canvas.width, started.width);
    EXPECT_EQ(prepared[0].canvas.height, started.height);
    EXPECT_EQ(prepared[0].canvas.frameRate, started.frameRate);
    EXPECT_EQ(prepared[0].canvas.unavailableText, started.unavailableText);
    s.send(protocol::ToggleLive{});
  }
  EXPECT_EQ(s.all<protocol::DemoPrepare>().size(), 1u) << "Go Live does not prepare it again";
}

TEST(DemoStart, UntilThePainterStartsEachLookChangeIsPreparedAndThenSentAsAnUpdate) {
  Studio s;
  const auto atStart = s.last<protocol::DemoPrepare>()->paint;
  size_t mark = s.log.size();
  s.send(protocol::SelectEffect{"fx-noir"});
  const auto prepared = s.all<protocol::DemoPrepare>(mark);
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_NE(prepared[0].paint.cameraFilter, atStart.cameraFilter) << "the new look is prepared";
  EXPECT_TRUE(s.all<protocol::DemoUpdate>(mark).empty());
  s.goLive();
  const auto started = s.last<protocol::DemoStart>()->paint;
  EXPECT_EQ(prepared[0].paint.cameraFilter, started.cameraFilter) << "the painter starts with the look it prepared";
  EXPECT_EQ(prepared[0].paint.tint, started.tint);
  EXPECT_EQ(prepared[0].paint.avatarUrl, started.avatarUrl);
  mark = s.log.size();
  s.send(protocol::SelectEffect{"fx-holo"});
  EXPECT_TRUE(s.all<protocol::DemoPrepare>(mark).empty());
  ASSERT_EQ(s.all<protocol::DemoUpdate>(mark).size(), 1u);
  EXPECT_NE(s.last<protocol::DemoUpdate>()->paint.cameraFilter, started.cameraFilter);
}

TEST(DemoStart, AFailedRendererKeepsTheCaptureRunning) {
  for (const char* error : {"Could not initialize 2D canvas context for demo preview.", ""}) {
    Studio s;
    s.goLive();
    const size_t mark = s.log.size();
    s.send(protocol::EngineConnectResult{protocol::EngineName::Demo, s.generation(), false, error, nullptr});
    EXPECT_EQ(s.toastTexts(),
              std::vector<std::string>{*error ? error : "Failed to start demo preview"});
    EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
    EXPECT_EQ(s.app.liveSession().state().rawStream, "cam-1");
    EXPECT_EQ(s.typesSince(mark), std::vector<std::string>{"timerStart"})
        << "only the toast's removal: stop-all is not run";
  }
}

TEST(DemoStart, FrameRateIsReportedAtMostOncePerSecondAsAWholeNumber) {
  Studio s;
  s.goLive();
  s.send(protocol::EngineRemoteStream{protocol::EngineName::Demo, s.generation(), MediaStreamInfo{"out", 0, 1}});
  std::vector<double> reports;
  for (int frame = 1; frame <= 200; ++frame) {  // 60 fps frames for a little over 3 s
    s.send(protocol::DemoFrame{frame * 1000.0 / 60.0});
    if (frame % 60 == 0) reports.push_back(s.telemetry().fps);
  }
  EXPECT_EQ(reports, (std::vector<double>{60, 60, 60}));
  // Uneven frames: 45 frames in 1.5 s report 30.
  Studio slow;
  slow.goLive();
  for (int frame = 1; frame <= 44; ++frame) slow.send(protocol::DemoFrame{frame * 22.0});
  EXPECT_EQ(slow.telemetry().state, TelemetryState::Connecting) << "no report before 1000 ms";
  slow.send(protocol::DemoFrame{1500});
  EXPECT_EQ(slow.telemetry().fps, 30);
  EXPECT_EQ(slow.telemetry().latencyMs, 14);
}

// ---- stop-all ----

TEST(StopAll, TearsDownInItsOrderAndKeepsTheResolution) {
  Studio s(R"({"personalive":true})");
  s.goLive();
  s.send(protocol::EngineRemoteStream{protocol::EngineName::Gpu, s.generation(), MediaStreamInfo{"gpu-out", 1, 1}});
  EXPECT_EQ(s.telemetry().resolution, "1920x1080");
  s.send(protocol::ToggleRecord{});
  const std::string take = s.last<protocol::RecorderStart>()->recordingId;
  s.send(protocol::RecorderStarted{take});
  const size_t mark = s.log.size();
  s.send(protocol::ToggleLive{});
  const std::vector<std::string> expected = {
      "recorderStop",     "timerCancel",      "recognizerRelease", "voiceStopAll",
      "engineDisconnect", "engineDisconnect", "engineDisconnect",  "engineDisconnect",
      "micMeterStop",     "streamRelease",    "liveOutputRelease", "timerStart"};  // the last: the toast's removal
  EXPECT_EQ(s.typesSince(mark), expected);
  std::vector<std::string> order;
  for (const auto& d : s.all<protocol::EngineDisconnect>(mark))
    order.emplace_back(protocol::toString(d.engine));
  EXPECT_EQ(order, (std::vector<std::string>{"gpu", "simli", "cloud", "decart"}));
  EXPECT_EQ(s.toastTexts().back(), "Camera stream stopped");
  EXPECT_EQ(s.telemetry().state, TelemetryState::Idle);
  EXPECT_EQ(s.telemetry().fps, 0);
  EXPECT_EQ(s.telemetry().resolution, "1920x1080");
  EXPECT_FALSE(s.app.liveSession().state().aiStream);
  EXPECT_FALSE(s.app.recording().state().isRecording);

  EXPECT_EQ(s.all<protocol::RecorderStop>(mark).at(0).recordingId, take);

  // The recorder reports back after the stop: the take is saved once.
  s.send(protocol::RecorderStopped{take});
  s.send(protocol::RecorderStopped{take});
  EXPECT_EQ(s.all<protocol::RecordingSave>().size(), 1u);
}

TEST(StopAll, LateResultsOfAStoppedAttemptAreDropped) {
  Studio s(R"({"fal":true})");
  s.send(protocol::StartLive{});
  auto capture = *s.last<protocol::MediaCapture>();
  s.send(protocol::ToggleLive{});  // stop while the camera is opening
  s.send(protocol::MediaCaptured{capture.requestId, kCamera});
  EXPECT_EQ(s.last<protocol::StreamRelease>()->streamId, "cam-1");
  EXPECT_FALSE(s.app.liveSession().state().rawStream);
  EXPECT_TRUE(s.all<protocol::EngineConnect>().empty());

  s.goLive();
  const int old = s.generation();
  s.send(protocol::ToggleLive{});
  s.send(protocol::EngineRemoteStream{protocol::EngineName::Cloud, old, MediaStreamInfo{"late", 1, 1}});
  s.send(protocol::EngineError{protocol::EngineName::Cloud, old, "socket closed"});
  s.send(protocol::EngineConnectResult{protocol::EngineName::Cloud, old, true, "", "eden"});
  EXPECT_FALSE(s.app.liveSession().state().aiStream);
  EXPECT_EQ(s.telemetry().state, TelemetryState::Idle);
  EXPECT_EQ(s.last<protocol::StreamRelease>()->streamId, "late");
}

// ---- engine callbacks ----

TEST(EngineCallbacks, TelemetryAndStatusFollowEachEnginesRule) {
  struct Case {
    const char* flags;
    protocol::EngineName engine;
    LiveTelemetry onStream;
  } cases[] = {
      {R"({"personalive":true})", protocol::EngineName::Gpu, {TelemetryState::Live, 60, 35, "1920x1080"}},
      {R"({"simli":true})", protocol::EngineName::Simli, {TelemetryState::Live, 30, 120, "1280x720"}},
      {R"({"decart":true})", protocol::EngineName::Decart, {TelemetryState::Live, 0, 0, "1280x720"}},
      {R"({"fal":true})", protocol::EngineName::Cloud, {TelemetryState::Live, 16, 65, "832x480"}},
  };
  for (const auto& c : cases) {
    Studio s(c.flags);
    s.goLive();
    s.send(protocol::EngineRemoteStream{c.engine, s.generation(), MediaStreamInfo{"out", 1, 1}});
    const auto& t = s.telemetry();
    EXPECT_EQ(t.state, c.onStream.state) << protocol::toString(c.engine);
    EXPECT_EQ(t.fps, c.onStream.fps) << protocol::toString(c.engine);
    EXPECT_EQ(t.latencyMs, c.onStream.latencyMs) << protocol::toString(c.engine);
    EXPECT_EQ(t.resolution, c.onStream.resolution) << protocol::toString(c.engine);
    EXPECT_EQ(s.app.liveSession().state().aiStream, "out");

    s.send(protocol::EngineTelemetry{c.engine, s.generation(), 24.5, 41, "1600x900"});
    if (c.engine == protocol::EngineName::Simli) {
      EXPECT_EQ(s.telemetry().fps, 30) << "simli offers no telemetry";
    } else {
      EXPECT_EQ(s.telemetry().fps, 24.5) << protocol::toString(c.engine);
      EXPECT_EQ(s.telemetry().latencyMs, 41) << protocol::toString(c.engine);
      EXPECT_EQ(s.app.viewModel()["labels"]["fpsText"], "24.5 fps");
    }
    s.send(protocol::EngineError{c.engine, s.generation(), "Stream dropped"});
    EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
    EXPECT_EQ(s.toastTexts().back(), "Stream dropped");
    EXPECT_EQ(s.app.viewModel()["labels"]["statusPill"]["text"], "Stream Error");
  }
}

TEST(EngineCallbacks, DecartStatusNamesMapOntoTheLiveState) {
  struct Case {
    const char* status;
    TelemetryState expected;
  } cases[] = {{"connected", TelemetryState::Live},
               {"reconnecting", TelemetryState::Connecting},
               {"generating", TelemetryState::Error},
               {"disconnected", TelemetryState::Error},
               {"connecting", TelemetryState::Connecting}};
  for (const auto& c : cases) {
    Studio s(R"({"decart":true})");
    s.goLive();
    s.send(protocol::EngineError{protocol::EngineName::Decart, s.generation(), "x"});  // start from "error"
    s.send(protocol::EngineStatus{protocol::EngineName::Decart, s.generation(), c.status});
    EXPECT_EQ(s.telemetry().state, c.expected) << c.status;
  }
  Studio gpu(R"({"personalive":true})");
  gpu.goLive();
  gpu.send(protocol::EngineStatus{protocol::EngineName::Gpu, gpu.generation(), "idle"});
  EXPECT_EQ(gpu.telemetry().state, TelemetryState::Idle);
  gpu.send(protocol::EngineStatus{protocol::EngineName::Gpu, gpu.generation(), "warming-up"});
  EXPECT_EQ(gpu.telemetry().state, TelemetryState::Idle) << "unknown statuses change nothing";
}

// ---- toggles ----

TEST(LiveToggles, MicAndCameraSwitchTheCaptureTracks) {
  Studio s;
  s.goLive();
  size_t mark = s.log.size();
  s.send(protocol::ToggleMic{});
  EXPECT_EQ(s.typesSince(mark),
            (std::vector<std::string>{"streamSetTracksEnabled", "recognizerRelease", "voiceStopAll"}));
  EXPECT_FALSE(s.last<protocol::StreamSetTracksEnabled>()->enabled);
  mark = s.log.size();
  s.send(protocol::ToggleMic{});
  EXPECT_EQ(s.typesSince(mark), std::vector<std::string>{"streamSetTracksEnabled"})
      << "turning the mic back on does not restart the avatar voice";
  mark = s.log.size();
  s.send(protocol::ToggleCam{});
  auto cam = *s.last<protocol::StreamSetTracksEnabled>();
  EXPECT_EQ(cam.kind, protocol::TrackKind::Video);
  EXPECT_FALSE(cam.enabled);
  EXPECT_EQ(s.telemetry().state, TelemetryState::Connecting) << "the engine keeps running";
  s.send(protocol::ToggleMirror{});
  EXPECT_FALSE(s.app.liveSession().state().mirror);
}

TEST(LiveToggles, EngineModeChangeStopsOnlyWhileLive) {
  Studio idle;
  idle.send(protocol::ChangeEngineMode{EngineMode::Cloud});
  EXPECT_EQ(idle.app.liveSession().state().engineMode, EngineMode::Cloud);
  EXPECT_TRUE(idle.toastTexts().empty());

  Studio connecting;
  connecting.goLive();
  const size_t mark = connecting.log.size();
  connecting.send(protocol::ChangeEngineMode{EngineMode::Cloud});
  EXPECT_TRUE(connecting.typesSince(mark).empty()) << "a pending start is not stopped";

  struct Case {
    EngineMode mode;
    const char* toast;
  } cases[] = {{EngineMode::Cloud, "Switched engine to Cloud HD Live. Click Go Live."},
               {EngineMode::Demo, "Switched engine to Demo Preview. Click Go Live."}};
  for (const auto& c : cases) {
    Studio live;
    live.goLive();
    live.send(protocol::EngineRemoteStream{protocol::EngineName::Demo, live.generation(), MediaStreamInfo{"o", 1, 1}});
    live.send(protocol::ChangeEngineMode{c.mode});
    EXPECT_EQ(live.toastTexts().back(), c.toast);
    EXPECT_EQ(live.telemetry().state, TelemetryState::Idle);
  }
}

TEST(Devices, ListsSplitByKindAndAFailureKeepsThem) {
  Studio s;
  s.send(protocol::MediaDevicesListed{false,
                                      {{"c1", "videoinput", "Cam", "g"},
                                       {"m1", "audioinput", "Mic", "g"},
                                       {"o1", "audiooutput", "Speakers", "g"},
                                       {"o2", "audiooutput", "Headset", "h"}}});
  s.send(protocol::MediaDevicesListed{true, {}});
  EXPECT_EQ(s.app.liveSession().state().cameras.size(), 1u);
  EXPECT_EQ(s.app.liveSession().state().mics.size(), 1u);
  EXPECT_EQ(s.app.liveSession().state().audioOutputs.size(), 2u);
  EXPECT_EQ(s.app.viewModel()["audioOutputs"][1]["label"], "Headset");
}

}  // namespace
}  // namespace brivana

namespace brivana {
namespace {

TEST(ViewRevision, AnimationFramesChangeItOnlyWhenTheyReportAFrameRate) {
  testing::FakeShell s;
  s.start();
  s.send(protocol::StartLive{});
  s.send(protocol::MediaCaptured{s.last<protocol::MediaCapture>()->requestId, std::nullopt});
  const auto before = s.app.revision();
  s.send(protocol::DemoFrame{500});
  EXPECT_EQ(s.app.revision(), before) << "a frame that reports nothing leaves the view as it was";
  s.send(protocol::DemoFrame{1000});
  EXPECT_GT(s.app.revision(), before);
  const auto reported = s.app.revision();
  s.send(protocol::ToggleMirror{});
  EXPECT_GT(s.app.revision(), reported);
  s.run(s.app.showToast("hi"));
  EXPECT_GT(s.app.revision(), reported + 1) << "operations called outside a dispatch count too";
}

}  // namespace
}  // namespace brivana

namespace brivana {
namespace {

using protocol::MediaStreamInfo;

using testing::Session;

// ---- the mute switch ----

TEST(MuteSwitch, GovernsTheCaptureAudioCarriedByTheDemoOutput) {
  Session s;
  s.send(protocol::ToggleMic{});  // muted before Go Live
  s.goLiveWith(protocol::EngineName::Demo);
  auto switches = s.audioSwitches(0);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[1].streamId, "out");
  EXPECT_FALSE(switches[1].enabled) << "the output starts muted like the capture";

  const size_t mark = s.log.size();
  s.send(protocol::ToggleMic{});
  switches = s.audioSwitches(mark);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].streamId, "cam");
  EXPECT_EQ(switches[1].streamId, "out");
  EXPECT_TRUE(switches[0].enabled && switches[1].enabled) << "unmuting reaches the output too";
}

TEST(MuteSwitch, LeavesACloudEnginesOwnSoundAlone) {
  Session s(R"({"fal":true})");
  s.goLiveWith(protocol::EngineName::Cloud);
  const size_t mark = s.log.size();
  s.send(protocol::ToggleMic{});
  auto switches = s.audioSwitches(mark);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].streamId, "cam");
}

// ---- labels describe the engine that runs ----

TEST(RunningEngineLabels, FollowTheEngineWhileLiveAndTheSettingWhileIdle) {
  Session s;
  s.goLiveWith(protocol::EngineName::Demo);
  s.run(s.app.deliverProviders(providerFlagsFromJson(Json::parse(R"({"fal":true})"))));
  ASSERT_EQ(s.app.liveSession().state().engineMode, EngineMode::Cloud);
  EXPECT_EQ(s.labels()["statusPill"]["text"], "Demo Preview");
  EXPECT_EQ(s.labels()["stageTag"], "Demo Preview");
  EXPECT_FALSE(s.relockVisible()) << "the demo cannot re-lock a pose";

  s.send(protocol::ToggleLive{});
  EXPECT_TRUE(s.relockVisible()) << "idle: the setting would start the cloud engine";

  s.goLiveWith(protocol::EngineName::Cloud);
  EXPECT_EQ(s.labels()["statusPill"]["text"], "Cloud HD Live");
  EXPECT_EQ(s.labels()["stageTag"], "Cloud HD Live Output");
  EXPECT_TRUE(s.relockVisible());
}

TEST(RunningEngineLabels, RelockIsOfferedOnlyWhereTheCloudEngineWouldRun) {
  struct Case {
    const char* flags;
    bool visible;
  } cases[] = {
      {R"({"fal":true})", true},
      {R"({"fal":true,"simli":true})", false},
      {R"({"fal":true,"personalive":true})", false},
      {R"({"fal":true,"decart":true})", false},
      {R"({"elevenlabs":true})", false},
  };
  for (const auto& c : cases) {
    Session s(c.flags);
    s.send(protocol::ChangeEngineMode{EngineMode::Cloud});
    EXPECT_EQ(s.relockVisible(), c.visible) << c.flags;
  }
}

// ---- the engine is chosen at the press ----

TEST(GoLive, TheEngineModeAtThePressChoosesTheEngine) {
  struct Case {
    const char* flags;
    EngineMode modeAfterPress;
    bool demoStarts;
  } cases[] = {
      {R"({"fal":true})", EngineMode::Demo, false},
      {"{}", EngineMode::Cloud, true},
  };
  for (const auto& c : cases) {
    Session s(c.flags);
    s.pressGoLive();
    s.send(protocol::ChangeEngineMode{c.modeAfterPress});
    s.answerCapture();
    EXPECT_EQ(s.all<protocol::DemoStart>().size(), c.demoStarts ? 1u : 0u) << c.flags;
    EXPECT_EQ(s.all<protocol::EngineConnect>().size(), c.demoStarts ? 0u : 1u) << c.flags;
  }
}

// ---- a failed engine is forgotten ----

TEST(FailedEngine, GetsNoLookUpdatesOrRelock) {
  struct Case {
    const char* name;
    const char* flags;
    protocol::EngineName engine;
    const char* status;
  } cases[] = {
      {"error status", R"({"fal":true})", protocol::EngineName::Cloud, "error"},
      {"idle status", R"({"fal":true})", protocol::EngineName::Cloud, "idle"},
      {"Decart kit disconnected", R"({"decart":true})", protocol::EngineName::Decart, "disconnected"},
  };
  for (const auto& c : cases) {
    Session s(c.flags);
    s.goLiveWith(c.engine);
    s.send(protocol::KeyDown{"1", true, false, false, false});
    ASSERT_EQ(s.all<protocol::EngineUpdatePrompt>().size(), 1u) << c.name;

    s.send(protocol::EngineStatus{c.engine, s.generation(), c.status});
    const size_t mark = s.log.size();
    s.send(protocol::KeyDown{"2", true, false, false, false});
    s.send(protocol::RelockPose{});
    EXPECT_TRUE(s.all<protocol::EngineUpdatePrompt>(mark).empty()) << c.name;
    EXPECT_TRUE(s.all<protocol::EngineRelockPose>(mark).empty()) << c.name;
    EXPECT_EQ(s.toastTexts().back(), "Effect selected: Anime Cel") << c.name;
  }
}

// An error from a session that stays open (a server's complaint, a kit's passing failure) shows
// and marks the stage, but every later look change still reaches the engine.
TEST(FailedEngine, AnErrorFromASessionThatStaysOpenKeepsLookUpdatesFlowing) {
  struct Case {
    const char* flags;
    protocol::EngineName engine;
  } cases[] = {
      {R"({"decart":true})", protocol::EngineName::Decart},
      {R"({"fal":true})", protocol::EngineName::Cloud},
  };
  for (const auto& c : cases) {
    const auto name = protocol::toString(c.engine);
    Session s(c.flags);
    s.goLiveWith(c.engine);
    s.send(protocol::EngineError{c.engine, s.generation(), "Server hiccup"});
    EXPECT_EQ(s.toastTexts().back(), "Server hiccup") << name;
    EXPECT_EQ(s.app.liveSession().state().telemetry.state, TelemetryState::Error) << name;
    EXPECT_EQ(s.app.liveSession().connectedEngine(), c.engine) << name;

    const size_t mark = s.log.size();
    s.send(protocol::KeyDown{"2", true, false, false, false});
    s.send(protocol::ChangePrompt{"a lighthouse at dusk"});
    s.send(protocol::ApplyPrompt{});
    s.send(protocol::SelectPreset{voice::personas().at(1).id});
    const auto prompts = s.all<protocol::EngineUpdatePrompt>(mark);
    ASSERT_EQ(prompts.size(), 2u) << name;
    EXPECT_EQ(prompts[0].engine, c.engine);
    EXPECT_NE(prompts[1].prompt.find("a lighthouse at dusk"), std::string::npos) << name;
    ASSERT_EQ(s.all<protocol::EngineUpdateAvatar>(mark).size(), 1u) << name;
    EXPECT_EQ(s.all<protocol::EngineUpdateAvatar>(mark)[0].engine, c.engine);
  }
  // The Decart kit's next statistics put the stage back to live.
  Session s(R"({"decart":true})");
  s.goLiveWith(protocol::EngineName::Decart);
  s.send(protocol::EngineError{protocol::EngineName::Decart, s.generation(), ""});
  s.send(protocol::EngineStats{protocol::EngineName::Decart, s.generation(), 30, 0.05});
  EXPECT_EQ(s.app.liveSession().state().telemetry.state, TelemetryState::Live);
}

TEST(FailedEngine, AnErrorWithoutATextShowsTheEnginesFallback) {
  struct Case {
    const char* flags;
    protocol::EngineName engine;
    const char* text;
  } cases[] = {
      {R"({"personalive":true})", protocol::EngineName::Gpu, "GPU WebRTC connection failed."},
      // The kit engines name their session's errors apart from a failed start.
      {R"({"simli":true})", protocol::EngineName::Simli, "Simli 30fps stream error"},
      {R"({"decart":true})", protocol::EngineName::Decart, "Decart realtime session error."},
      {"{}", protocol::EngineName::Demo, "Failed to start demo preview"},
  };
  for (const auto& c : cases) {
    Session s(c.flags);
    s.goLiveWith(c.engine);
    s.send(protocol::EngineError{c.engine, s.generation(), ""});
    EXPECT_EQ(s.toastTexts().back(), c.text) << protocol::toString(c.engine);
  }
}

// ---- live look updates and re-lock ----

TEST(EffectSelection, DecartAnnouncesTheEffectOnlyOnceItConfirms) {
  struct Case {
    bool ok;
    const char* toast;
  } cases[] = {{true, "Effect active: Golden Hour (Alt+5)"},
               {false, "Could not update live effect on stream"}};
  for (const auto& c : cases) {
    Session s(R"({"decart":true})");
    s.goLiveWith(protocol::EngineName::Decart);
    const size_t toastsBefore = s.toastTexts().size();
    s.send(protocol::KeyDown{"5", true, false, false, false});
    auto update = *s.last<protocol::EngineUpdatePrompt>();
    EXPECT_EQ(update.engine, protocol::EngineName::Decart);
    EXPECT_NE(update.prompt.find("golden hour"), std::string::npos);
    EXPECT_EQ(s.toastTexts().size(), toastsBefore) << "nothing said before the answer";
    s.send(protocol::EnginePromptUpdated{protocol::EngineName::Decart, s.generation(), update.call, c.ok, "x"});
    EXPECT_EQ(s.toastTexts().back(), c.toast);
    EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-golden") << "kept either way";
  }
}

TEST(RelockPose, AsksTheCloudEngineOnceAndReportsTheOutcome) {
  struct Case {
    bool ok, anchored;
    const char* toast;
  } cases[] = {{true, true, "Avatar pose re-locked to your current frame!"},
               {true, false, "Reset live frame alignment."},
               {false, false, "Could not re-lock pose right now."}};
  for (const auto& c : cases) {
    Session s(R"({"fal":true})");
    s.goLiveWith(protocol::EngineName::Cloud);
    s.send(protocol::RelockPose{});
    s.send(protocol::RelockPose{});
    EXPECT_EQ(s.all<protocol::EngineRelockPose>().size(), 1u) << "one re-lock at a time";
    EXPECT_EQ(s.toastTexts().back(),
              "Re-locking avatar to your current seat position… hold steady 2s.");
    EXPECT_TRUE(s.app.liveSession().state().isRelockingPose);
    s.send(protocol::EnginePoseRelocked{protocol::EngineName::Cloud, s.generation(), c.ok, c.anchored, ""});
    EXPECT_FALSE(s.app.liveSession().state().isRelockingPose);
    EXPECT_EQ(s.toastTexts().back(), c.toast);
  }
}

// ---- the live output as it leaves the studio ----

// What the output audio track carries, as last asked for; the shell starts with the output's own.
protocol::LiveOutputAudio outputAudio(const Session& s) {
  return s.last<protocol::LiveOutputAudio>().value_or(protocol::LiveOutputAudio{true, false});
}

// The recogniser of the avatar voice reports that it listens.
void voiceStarted(Session& s) {
  if (auto start = s.last<protocol::RecognizerStart>())
    s.send(protocol::RecognizerStarted{start->recognition, protocol::RecognizerStartOutcome::Started});
}

// Commands that would restart the recording or renegotiate the peer link, or remake the output.
std::vector<std::string> restarts(const Session& s, size_t from) {
  std::vector<std::string> found;
  for (const auto& type : s.typesSince(from))
    for (const char* restart : {"recorderStart", "recorderStop", "peerConnectionOpen", "peerCreateOffer",
                                "peerReplaceStream", "liveOutputCompose", "liveOutputRelease"})
      if (type == restart) found.push_back(type);
  return found;
}

TEST(LiveOutput, CarriesTheAvatarVoiceAndNotTheMicrophoneWhileTheVoiceRuns) {
  const protocol::LiveOutputAudio microphone{true, false}, avatarVoice{false, true};
  const struct {
    const char* name;
    const char* flags;
    protocol::EngineName engine;
    protocol::LiveOutputAudio voiceOn;  // once the engine's output is there
  } cases[] = {
      {"demo, speech re-spoken", "{}", protocol::EngineName::Demo, avatarVoice},
      {"demo, speech-to-speech", R"({"elevenlabs":true})", protocol::EngineName::Demo, avatarVoice},
      // The talking avatar's own audio is its speech in the avatar voice.
      {"talking avatar", R"({"simli":true})", protocol::EngineName::Simli, {true, true}},
  };
  for (const auto& c : cases) {
    Session s(c.flags);
    s.send(protocol::ChangeRoomCode{"ABC234"});
    s.send(protocol::JoinRoom{});
    s.send(protocol::PeerSocketOpened{s.last<protocol::PeerSocketOpen>()->socketId});
    s.pressGoLive();
    s.answerCapture();
    voiceStarted(s);
    // Until the engine's output is there, the capture is what leaves, without its microphone.
    const auto camera = s.outputOf("cam");
    ASSERT_TRUE(camera) << c.name;
    EXPECT_EQ(outputAudio(s), avatarVoice) << c.name;

    if (c.engine != protocol::EngineName::Demo)
      s.send(protocol::EngineConnectResult{c.engine, s.generation(), true, "", nullptr});
    s.send(protocol::EngineRemoteStream{c.engine, s.generation(), MediaStreamInfo{"out", 1, 1}});
    const auto output = s.outputOf("out");
    ASSERT_TRUE(output) << c.name;
    EXPECT_EQ(s.last<protocol::LiveOutputRelease>()->outputId, *camera) << c.name;
    EXPECT_EQ(outputAudio(s), c.voiceOn) << c.name;
    s.send(protocol::PeerSocketMessage{s.last<protocol::PeerSocketOpen>()->socketId, R"({"type":"peer-joined"})"});
    EXPECT_EQ(s.last<protocol::PeerConnectionOpen>()->streamId, output) << c.name;
    s.send(protocol::ToggleRecord{});
    EXPECT_EQ(s.last<protocol::RecorderStart>()->streamId, *output) << c.name;
    s.send(protocol::RecorderStarted{s.last<protocol::RecorderStart>()->recordingId});

    // Switched off and on again while recording and in the room: only the mix changes.
    size_t mark = s.log.size();
    s.send(protocol::ToggleAvatarVoice{});
    EXPECT_EQ(outputAudio(s), microphone) << c.name;
    s.send(protocol::ToggleAvatarVoice{});
    voiceStarted(s);
    EXPECT_EQ(outputAudio(s), c.voiceOn) << c.name;
    EXPECT_EQ(restarts(s, mark), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(s.app.recording().state().isRecording) << c.name;

    // The microphone switched off stops the voice; the output carries the muted microphone.
    s.send(protocol::ToggleMic{});
    EXPECT_EQ(outputAudio(s), microphone) << c.name;
    mark = s.log.size();
    s.send(protocol::ToggleLive{});
    EXPECT_EQ(s.last<protocol::LiveOutputRelease>()->outputId, *output) << c.name;
    EXPECT_FALSE(s.app.liveSession().state().outputStream) << c.name;
  }
}

}  // namespace
}  // namespace brivana
