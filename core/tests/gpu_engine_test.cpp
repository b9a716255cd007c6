#include <gtest/gtest.h>

#include "engines/gpu_flow_control.h"
#include "engines/gpu_webrtc_engine.h"
#include "fake_shell.h"

namespace brivana {
namespace {

using engines::GpuFlowControl;
using engines::StreamFrame;
using protocol::GpuAvatarMode;
using protocol::MediaStreamInfo;

const StreamFrame kReady{true, 1920, 1080, 0};
constexpr auto kSwap = GpuAvatarMode::FaceSwapHd;

// Sends one picture at `now`: the frame that starts it, then its encode and send.
bool sendPicture(GpuFlowControl& flow, double now, StreamFrame frame = kReady) {
  if (!flow.onFrame(now, frame, kSwap)) return false;
  flow.onEncoded(now, true);
  return true;
}

// ---- flow control ----

TEST(GpuFlowControl, TwelveUnansweredPicturesHoldTheNextUntilOneIsAnswered) {
  GpuFlowControl flow;
  double t = 0;
  for (int i = 0; i < engines::kMaxUnansweredPictures; ++i, t += 30) ASSERT_TRUE(sendPicture(flow, t)) << i;
  EXPECT_EQ(flow.unanswered(), 12);
  EXPECT_FALSE(flow.onFrame(t, kReady, kSwap));
  EXPECT_FALSE(flow.onFrame(t + 500, kReady, kSwap)) << "time alone does not free it";
  flow.onAnswer(t + 510);
  EXPECT_TRUE(flow.onFrame(t + 520, kReady, kSwap));
}

TEST(GpuFlowControl, EachRuleAloneHoldsASend) {
  struct Case {
    const char* name;
    StreamFrame frame;
    double sinceLastSend;
    bool sends;
  };
  const Case cases[] = {
      {"everything ready", kReady, 28, true},
      {"a send within 28 ms of the last", kReady, 27.9, false},
      {"socket not open", {false, 1920, 1080, 0}, 100, false},
      {"camera without a current picture", {true, 0, 0, 0}, 100, false},
      {"buffered bytes at the cap", {true, 1920, 1080, 256000}, 100, true},
      {"buffered bytes over the cap", {true, 1920, 1080, 256001}, 100, false},
  };
  for (const auto& c : cases) {
    GpuFlowControl flow;
    ASSERT_TRUE(sendPicture(flow, 1000));
    EXPECT_EQ(flow.onFrame(1000 + c.sinceLastSend, c.frame, kSwap).has_value(), c.sends) << c.name;
  }
}

TEST(GpuFlowControl, OnePictureIsEncodedAtATime) {
  GpuFlowControl flow;
  ASSERT_TRUE(flow.onFrame(0, kReady, kSwap));
  EXPECT_FALSE(flow.onFrame(100, kReady, kSwap)) << "the first is still encoding";
  flow.onEncoded(120, false);  // the socket closed meanwhile: it never went out
  EXPECT_EQ(flow.unanswered(), 0);
  EXPECT_TRUE(flow.onFrame(130, kReady, kSwap));
}

TEST(GpuFlowControl, EachModeSendsItsWidthAndQualityInTheCamerasProportions) {
  struct Case {
    GpuAvatarMode mode;
    int cameraWidth, cameraHeight;
    int width, height;
    double quality;
  };
  const Case cases[] = {
      {GpuAvatarMode::LivePortrait, 1920, 1080, 320, 180, 0.62},
      {GpuAvatarMode::FaceSwapHd, 1920, 1080, 640, 360, 0.72},
      {GpuAvatarMode::FaceSwapHd, 640, 480, 640, 480, 0.72},
      {GpuAvatarMode::LivePortrait, 1366, 768, 320, 180, 0.62},  // 179.9 rounds up
      {GpuAvatarMode::FaceSwapHd, 1080, 1920, 640, 1138, 0.72},   // an upright camera
  };
  for (const auto& c : cases) {
    GpuFlowControl flow;
    const auto picture = flow.onFrame(0, {true, c.cameraWidth, c.cameraHeight, 0}, c.mode);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height) << c.cameraWidth << "x" << c.cameraHeight;
    EXPECT_DOUBLE_EQ(picture->quality, c.quality);
  }
}

// ---- telemetry of the picture stream ----

TEST(GpuFlowControl, LatencyIsTheTimeSinceTheOldestUnansweredSendAtLeastTen) {
  GpuFlowControl flow;
  ASSERT_TRUE(sendPicture(flow, 0));
  ASSERT_TRUE(sendPicture(flow, 30));
  flow.onAnswer(80.4);
  EXPECT_EQ(flow.onPicture(81, 640, 360).latencyMs, 80) << "the first picture's, rounded";
  flow.onAnswer(34);  // a fast answer to the second
  EXPECT_EQ(flow.onPicture(35, 640, 360).latencyMs, 10);
  flow.onAnswer(500);  // nothing left unanswered: counted from now
  EXPECT_EQ(flow.onPicture(501, 640, 360).latencyMs, 10);
  EXPECT_EQ(flow.unanswered(), 0) << "never below zero";
}

TEST(GpuFlowControl, FrameRateCountsTheAnswersOfTheLastSecond) {
  GpuFlowControl flow;
  for (double t : {100.0, 600.0, 1099.0}) flow.onAnswer(t);
  const auto figures = flow.onPicture(1150, 640, 480);
  EXPECT_EQ(figures.fps, 2) << "the answer at 100 is more than 1000 ms old";
  EXPECT_EQ(figures.resolution, "640x480");
  EXPECT_EQ(flow.onPicture(1600, 640, 480).fps, 2) << "the answer at 600 is exactly 1000 ms old";
  EXPECT_EQ(flow.onPicture(1601, 640, 480).fps, 1);
  EXPECT_EQ(flow.onPicture(1601, 480, 640).resolution, "480x640") << "the picture's own size";
}

// ---- telemetry of the WebRTC path ----

TEST(GpuPeerFigures, StatisticsBecomeRoundedFiguresOnlyWhileFramesArrive) {
  struct Case {
    const char* name;
    protocol::GpuPeerStats stats;
    std::optional<engines::EngineFigures> figures;
  };
  const Case cases[] = {
      {"everything known", {1, 29.6, 1920, 1080, 0.0123}, engines::EngineFigures{30, 12, "1920x1080"}},
      {"no candidate pair succeeded", {1, 60, 640, 360, std::nullopt}, engines::EngineFigures{60, 0, "640x360"}},
      {"size not known", {1, 24, std::nullopt, 360, 0.002}, engines::EngineFigures{24, 2, std::nullopt}},
      {"a zero height", {1, 24, 640, 0, 0.002}, engines::EngineFigures{24, 2, std::nullopt}},
      {"no inbound frames", {1, 0, 640, 360, 0.01}, std::nullopt},
      {"under half a frame rounds to none", {1, 0.4, 640, 360, 0.01}, std::nullopt},
      {"no inbound report", {1, std::nullopt, std::nullopt, std::nullopt, 0.01}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto figures = engines::peerFigures(c.stats);
    ASSERT_EQ(figures.has_value(), c.figures.has_value()) << c.name;
    if (!figures) continue;
    EXPECT_EQ(figures->fps, c.figures->fps) << c.name;
    EXPECT_EQ(figures->latencyMs, c.figures->latencyMs) << c.name;
    EXPECT_EQ(figures->resolution, c.figures->resolution) << c.name;
  }
}

// ---- the engine in the live session ----

const MediaStreamInfo kCamera{"cam-1", 1, 1};

struct GpuStudio : testing::FakeShell {
  GpuStudio() {
    start();
    run(app.deliverProviders(providerFlagsFromJson(Json::parse(R"({"personalive":true})"))));
  }
  protocol::EngineConnect goLive() {
    send(protocol::StartLive{});
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, kCamera});
    return *last<protocol::EngineConnect>();
  }
  void connect(const Json& result) {
    const auto c = goLive();
    send(protocol::EngineConnectResult{c.engine, c.generation, true, "", result});
  }
  int generation() const { return last<protocol::EngineConnect>()->generation; }
  const LiveTelemetry& telemetry() const { return app.liveSession().state().telemetry; }
};

TEST(GpuEngine, TheConnectedToastNamesTheCardOfTheTransportThatWentLive) {
  struct Case {
    const char* name;
    Json result;
    const char* card;
  };
  const Case cases[] = {
      {"WebRTC, named by the offer's answer", {{"transport", "webrtc"}, {"offerGpu", "A100"}, {"healthGpu", "L4"}},
       "A100"},
      {"WebRTC, unnamed", {{"transport", "webrtc"}, {"offerGpu", nullptr}, {"healthGpu", "L4"}}, "NVIDIA GPU"},
      {"picture stream asked for, named by health", {{"transport", "ws"}, {"healthGpu", "L4"}}, "L4"},
      {"picture stream asked for, unnamed", {{"transport", "ws"}, {"healthGpu", nullptr}}, "NVIDIA RTX 4090"},
      {"fallen back after an answered offer", {{"transport", "ws"}, {"offerGpu", "A100"}, {"healthGpu", nullptr}},
       "NVIDIA RTX 4090"},
  };
  for (const auto& c : cases) {
    GpuStudio s;
    s.connect(c.result);
    EXPECT_EQ(s.toastTexts(),
              std::vector<std::string>{"1080p GPU WebRTC connected on " + std::string(c.card) +
                                       " (Primary Face Lock active)"})
        << c.name;
  }
}

TEST(GpuEngine, ConnectOptionsCarryTheModeTheAvatarAndThePlan) {
  GpuStudio s;
  s.send(protocol::ChangeGpuAvatarMode{GpuAvatarMode::FaceSwapHd});
  EXPECT_TRUE(s.toastTexts().empty()) << "nothing is connected: no message";
  const auto connect = s.goLive();
  const auto options = connect.options.get<protocol::GpuConnectOptions>();
  EXPECT_EQ(options.mode, GpuAvatarMode::FaceSwapHd);
  EXPECT_EQ(options.localStream, "cam-1");
  EXPECT_EQ(options.avatarImageSource, "brivana://studio/personas/marcus.jpg");
  EXPECT_EQ(options.plan.arrivalWaitMs, 7500);
  EXPECT_EQ(options.plan.cameraWidth, 1920);
  EXPECT_EQ(options.plan.texts.unreachable,
            "Cannot reach your GPU WebRTC Worker at {base}. Verify your RunPod or Vast.ai pod is running.");
  // Every request to the worker carries the token the backend handed out, as the worker checks it.
  EXPECT_EQ(options.plan.tokenHeader, "Authorization");
  EXPECT_EQ(options.plan.tokenHeaderValue, "Bearer {token}");
  EXPECT_EQ(options.plan.tokenParameter, "token");
}

TEST(GpuEngine, ModeSwitchWhileConnectedGoesToTheWorkerAndIsAnnounced) {
  struct Case {
    GpuAvatarMode mode;
    bool ok;
    const char* error;
    const char* toast;
  };
  const Case cases[] = {
      {GpuAvatarMode::FaceSwapHd, true, "", "Switched to HD Face Swap (GPEN-256 Sharpener)"},
      {GpuAvatarMode::LivePortrait, true, "", "Switched to Full Avatar (Exact Face, Skin, Hair & Clothes)"},
      {GpuAvatarMode::FaceSwapHd, false, "unknown mode", "unknown mode"},
      {GpuAvatarMode::FaceSwapHd, false, "", "Mode switch failed"},
  };
  for (const auto& c : cases) {
    GpuStudio s;
    s.connect({{"transport", "ws"}});
    const size_t toasts = s.toastTexts().size();
    s.send(protocol::ChangeGpuAvatarMode{c.mode});
    EXPECT_EQ(s.app.liveSession().state().gpuAvatarMode, c.mode) << "set at once";
    const auto command = s.last<protocol::EngineSetMode>();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->mode, c.mode);
    s.send(protocol::EngineModeSet{protocol::EngineName::Gpu, command->generation, c.mode, c.ok, c.error});
    ASSERT_EQ(s.toastTexts().size(), toasts + 1);
    EXPECT_EQ(s.toastTexts().back(), c.toast);
  }
}

TEST(GpuEngine, ModeSwitchReachesOnlyAConnectedWorker) {
  GpuStudio s;
  const auto connect = s.goLive();
  s.send(protocol::ChangeGpuAvatarMode{GpuAvatarMode::FaceSwapHd});
  EXPECT_FALSE(s.last<protocol::EngineSetMode>()) << "still connecting";
  s.send(protocol::EngineConnectResult{connect.engine, connect.generation, true, "", {{"transport", "ws"}}});
  // As the driver reports a closed stream: the status first, then the message.
  s.send(protocol::EngineStatus{protocol::EngineName::Gpu, connect.generation, "error"});
  s.send(protocol::EngineError{protocol::EngineName::Gpu, connect.generation, "GPU HD stream closed unexpectedly."});
  s.send(protocol::ChangeGpuAvatarMode{GpuAvatarMode::LivePortrait});
  EXPECT_FALSE(s.last<protocol::EngineSetMode>()) << "the stream closed";
  s.send(protocol::EngineModeSet{protocol::EngineName::Gpu, connect.generation - 1, GpuAvatarMode::LivePortrait,
                                 true, ""});
  EXPECT_EQ(s.toastTexts().back(), "GPU HD stream closed unexpectedly.") << "an older session's answer is dropped";
}

TEST(GpuEngine, PictureStreamSendsAtTheCurrentModesWidthAndShowsItsFigures) {
  GpuStudio s;
  s.connect({{"transport", "ws"}});
  const int g = s.generation();
  s.now = 1000;
  s.send(protocol::GpuStreamFrame{g, true, 1280, 720, 0});
  auto encode = s.last<protocol::GpuStreamEncode>();
  ASSERT_TRUE(encode);
  EXPECT_EQ(encode->width, 320) << "Full Avatar by default";
  EXPECT_EQ(encode->height, 180);
  s.now = 1010;
  s.send(protocol::GpuStreamSent{g, true});
  s.now = 1075;
  s.send(protocol::GpuStreamAnswer{g});
  s.send(protocol::GpuStreamPicture{g, 360, 480});
  EXPECT_EQ(s.telemetry().state, TelemetryState::Live);
  EXPECT_EQ(s.telemetry().fps, 1);
  EXPECT_EQ(s.telemetry().latencyMs, 65);
  EXPECT_EQ(s.telemetry().resolution, "360x480");

  s.send(protocol::ChangeGpuAvatarMode{GpuAvatarMode::FaceSwapHd});
  s.now = 1100;
  s.send(protocol::GpuStreamFrame{g, true, 1280, 720, 0});
  encode = s.last<protocol::GpuStreamEncode>();
  EXPECT_EQ(encode->width, 640);
  EXPECT_DOUBLE_EQ(encode->quality, 0.72);

  // After a stop, frames of the old session start nothing and its figures are not shown.
  s.send(protocol::ToggleLive{});
  const size_t encodes = s.all<protocol::GpuStreamEncode>().size();
  s.send(protocol::GpuStreamFrame{g, true, 1280, 720, 0});
  s.send(protocol::GpuStreamPicture{g, 640, 360});
  EXPECT_EQ(s.all<protocol::GpuStreamEncode>().size(), encodes);
  EXPECT_EQ(s.telemetry().state, TelemetryState::Idle);
}

TEST(GpuEngine, PeerStatisticsShowFiguresAndKeepTheResolutionWhenNoneIsGiven) {
  GpuStudio s;
  s.connect({{"transport", "webrtc"}});
  const int g = s.generation();
  s.send(protocol::EngineRemoteStream{protocol::EngineName::Gpu, g, MediaStreamInfo{"remote-1", 0, 1}});
  EXPECT_EQ(s.telemetry().resolution, "1920x1080");
  s.send(protocol::GpuPeerStats{g, 0, 640, 360, 0.01});
  EXPECT_EQ(s.telemetry().fps, 60) << "a second without frames changes nothing";
  s.send(protocol::GpuPeerStats{g, 24.4, std::nullopt, std::nullopt, 0.0086});
  EXPECT_EQ(s.telemetry().fps, 24);
  EXPECT_EQ(s.telemetry().latencyMs, 9);
  EXPECT_EQ(s.telemetry().resolution, "1920x1080");
  s.send(protocol::GpuPeerStats{g, 25, 640, 360, 0.0086});
  EXPECT_EQ(s.telemetry().resolution, "640x360");
}

}  // namespace
}  // namespace brivana
