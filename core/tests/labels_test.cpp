// The texts the views show that combine subsystems: the record clock and the stage labels.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "studio/labels.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

TEST(RecordClock, FormatsMinutesAndSecondsWithTwoDigitsAtLeast) {
  const std::pair<int, const char*> cases[] = {
      {0, "00:00"}, {7, "00:07"}, {59, "00:59"}, {65, "01:05"}, {600, "10:00"}, {6000, "100:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatRecordClock(seconds), text) << seconds;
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

}  // namespace
}  // namespace brivana
