#include <gtest/gtest.h>

#include "engines/flux_frame_loop.h"
#include "fake_shell.h"

namespace brivana {
namespace {

using engines::FluxFrameLoop;
using protocol::MediaStreamInfo;

// ---- the loop alone ----

// Sends one picture at `now` from a 1280×720 camera: the tick that starts it, then its send.
bool sendPicture(FluxFrameLoop& loop, double now) {
  if (!loop.onTick(now, 1280, 720)) return false;
  loop.onSent(now, true);
  return true;
}

TEST(FluxFrameLoop, OnePictureIsInFlightUntilItsAnswer) {
  FluxFrameLoop loop;
  ASSERT_TRUE(sendPicture(loop, 0));
  for (double t : {250.0, 500.0, 4250.0}) EXPECT_FALSE(loop.onTick(t, 1280, 720)) << t;
  loop.onResult(4300);
  EXPECT_TRUE(loop.onTick(4500, 1280, 720)) << "the answer frees the next";
}

TEST(FluxFrameLoop, AnErrorFreesTheNextPictureAsAnAnswerDoes) {
  FluxFrameLoop loop;
  ASSERT_TRUE(sendPicture(loop, 0));
  loop.onError();
  EXPECT_FALSE(loop.inFlight());
  EXPECT_TRUE(loop.onTick(250, 1280, 720));
}

TEST(FluxFrameLoop, AnUnansweredPictureIsGivenUpAfter4500Ms) {
  FluxFrameLoop loop;
  ASSERT_TRUE(sendPicture(loop, 1000));
  EXPECT_FALSE(loop.onTick(5499.9, 1280, 720)) << "still waiting just before";
  EXPECT_TRUE(loop.inFlight());
  EXPECT_TRUE(loop.onTick(5500, 1280, 720)) << "given up at 4500 ms, and the next goes at once";
  loop.onSent(5500, true);
  EXPECT_EQ(loop.onResult(5580)->latencyMs, 80) << "timed from the picture that replaced it";
}

TEST(FluxFrameLoop, APictureBeingEncodedOrACameraWithoutOneSendsNothing) {
  FluxFrameLoop loop;
  EXPECT_FALSE(loop.onTick(0, 0, 0)) << "no camera picture yet";
  EXPECT_FALSE(loop.inFlight());
  ASSERT_TRUE(loop.onTick(250, 1280, 720));
  EXPECT_FALSE(loop.onTick(260, 1280, 720)) << "the first is still being encoded";
  loop.onSent(270, false);  // the camera lost its picture meanwhile
  EXPECT_FALSE(loop.inFlight());
  EXPECT_TRUE(loop.onTick(500, 1280, 720));
}

TEST(FluxFrameLoop, TheCentreSquareOfTheCameraIsSent) {
  struct Case {
    int width, height;
    engines::FluxCrop crop;
  };
  const Case cases[] = {
      {1280, 720, {280, 0, 720}},
      {720, 1280, {0, 280, 720}},  // an upright camera
      {640, 640, {0, 0, 640}},
      {641, 480, {80, 0, 480}},  // half of an odd difference rounds down
  };
  for (const auto& c : cases) {
    FluxFrameLoop loop;
    const auto crop = loop.onTick(0, c.width, c.height);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->x, c.crop.x) << c.width << "x" << c.height;
    EXPECT_EQ(crop->y, c.crop.y) << c.width << "x" << c.height;
    EXPECT_EQ(crop->side, c.crop.side) << c.width << "x" << c.height;
  }
}

TEST(FluxFrameLoop, LatencyAndFrameRateOfAnAnswer) {
  struct Case {
    double elapsed, latency, fps;
  };
  const Case cases[] = {
      {80, 80, 8.3},    {500, 500, 2},     {10, 40, 8.3},  // latency at least 40; fps at most 1000/120
      {120.4, 120, 8.3}, {150, 150, 6.7}, {333, 333, 3},   // 3.003 to one decimal
      {2000, 2000, 1},  {4400, 4400, 1},                   // never below 1
  };
  for (const auto& c : cases) {
    FluxFrameLoop loop;
    ASSERT_TRUE(sendPicture(loop, 1000));
    const auto figures = loop.onResult(1000 + c.elapsed);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->latencyMs, c.latency) << c.elapsed;
    EXPECT_DOUBLE_EQ(figures->fps, c.fps) << c.elapsed;
    EXPECT_FALSE(figures->resolution) << "the loop names no resolution";
  }
  FluxFrameLoop never;
  EXPECT_FALSE(never.onResult(100)) << "an answer with nothing sent has no latency";
}

// ---- in the live session ----

constexpr const char* kServer = "http://127.0.0.1:8787";
constexpr const char* kFluxModel = "fal-ai/flux-2/klein/realtime";

struct FluxStudio : testing::FakeShell {
  explicit FluxStudio(const char* model = kFluxModel) {
    start();
    send(protocol::SignIn{"", "ada@example.com", "correct horse", false});
    send(protocol::HttpResponse{requests.back().requestId, 200,
                                Json{{"token", "tok-1"}, {"email", "ada@example.com"},
                                     {"providers", {{"fal", true}}}, {"falLiveModel", model}}
                                    .dump(),
                                false});
  }
  protocol::EngineConnect goLive() {
    send(protocol::StartLive{});
    answerPending("providerRefresh");  // no answer: the flags of the sign-in stay
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, MediaStreamInfo{"cam-1", 1, 1}});
    return *last<protocol::EngineConnect>();
  }
  // Go Live as the frame loop's driver does it: connecting, the output, live, then "flux".
  int goLiveOnFlux() {
    const int g = goLive().generation;
    send(protocol::EngineStatus{protocol::EngineName::Cloud, g, "connecting"});
    send(protocol::EngineRemoteStream{protocol::EngineName::Cloud, g, MediaStreamInfo{"out", 1, 1}});
    send(protocol::EngineStatus{protocol::EngineName::Cloud, g, "live"});
    send(protocol::EngineConnectResult{protocol::EngineName::Cloud, g, true, "", "flux"});
    return g;
  }
  // A tick at `t`; the send it asks for, answered as the driver does.
  std::optional<protocol::FluxFrameSend> tick(double t, int g, int width = 1280, int height = 720) {
    now = t;
    const size_t from = log.size();
    send(protocol::FluxFrameTick{g, width, height});
    const auto sends = all<protocol::FluxFrameSend>(from);
    if (sends.empty()) return std::nullopt;
    send(protocol::FluxFrameSent{g, true});
    return sends.front();
  }
  const LiveTelemetry& telemetry() const { return app.liveSession().state().telemetry; }
  std::vector<protocol::HttpRequest> tokenRequests() const {
    std::vector<protocol::HttpRequest> found;
    for (const auto& r : requests)
      if (r.url.ends_with("/api/fal/realtime-token")) found.push_back(r);
    return found;
  }
};

TEST(FluxEngine, ConnectOptionsCarryThePlanOnlyForAFluxEndpoint) {
  FluxStudio flux;
  const auto connect = flux.goLive();
  const auto plan = protocol::FluxLoopPlan(connect.options.at("flux"));
  EXPECT_EQ(plan.endpoint, kFluxModel);
  EXPECT_EQ(plan.throttleIntervalMs, 150);
  EXPECT_EQ(plan.pumpIntervalMs, 250);
  EXPECT_EQ(plan.inputSide, 512);
  EXPECT_EQ(plan.outputWidth, 1280);
  EXPECT_EQ(plan.outputHeight, 720);
  EXPECT_EQ(plan.outputFrameRate, 30);
  EXPECT_EQ(plan.connectionKeyPrefix, "brivana-flux-");
  EXPECT_EQ(plan.defaultPrompt, "Natural studio lighting portrait");

  FluxStudio eden("vast/eden-live-14b-video");
  EXPECT_TRUE(eden.goLive().options.at("flux").is_null());
}

TEST(FluxEngine, GoLiveShowsTheStreamingToastAndTheCloudFigures) {
  FluxStudio s;
  s.goLiveOnFlux();
  EXPECT_EQ(s.toastTexts().back(), "Brivana Cloud HD Live streaming");
  EXPECT_EQ(s.telemetry().state, TelemetryState::Live);
  EXPECT_EQ(s.telemetry().fps, 16);
  EXPECT_EQ(s.telemetry().resolution, "832x480");
}

TEST(FluxEngine, EachTickSendsOnlyWhenNoPictureIsInFlightOrTheLastWasGivenUp) {
  FluxStudio s;
  const int g = s.goLiveOnFlux();
  const auto first = s.tick(1000, g);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cropX, 280);
  EXPECT_EQ(first->cropSide, 720);
  EXPECT_DOUBLE_EQ(first->quality, 0.78);
  EXPECT_EQ(first->fields, (Json{{"num_inference_steps", 4}, {"image_size", "square"}, {"seed", 42}}));
  for (double t = 1250; t < 5500; t += 250) EXPECT_FALSE(s.tick(t, g)) << t;
  EXPECT_TRUE(s.tick(5500, g)) << "given up after 4500 ms, silently";
  EXPECT_EQ(s.toastTexts().back(), "Brivana Cloud HD Live streaming");

  s.now = 5580;
  s.send(protocol::FluxFrameResult{g});
  EXPECT_EQ(s.telemetry().latencyMs, 80);
  EXPECT_DOUBLE_EQ(s.telemetry().fps, 8.3);
  EXPECT_TRUE(s.tick(5750, g)) << "answered: the next goes";
  EXPECT_FALSE(s.tick(6000, g + 1)) << "a tick of another attempt";
}

TEST(FluxEngine, AnErrorIsShownAndTheLoopGoesOnUntilTheNextAnswerSetsItLive) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {{"Error closing the connection: gone", "Error closing the connection: gone"},
                        {"", "Flux Realtime error"}};
  for (const auto& c : cases) {
    FluxStudio s;
    const int g = s.goLiveOnFlux();
    ASSERT_TRUE(s.tick(1000, g));
    const size_t from = s.log.size();
    s.send(protocol::FluxFrameError{g, c.message});
    EXPECT_EQ(s.toastTexts().back(), c.shown);
    EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
    EXPECT_TRUE(s.all<protocol::EngineDisconnect>(from).empty()) << "no stop-all";
    EXPECT_EQ(s.app.liveSession().connectedEngine(), protocol::EngineName::Cloud) << "looks still reach it";
    ASSERT_TRUE(s.tick(1250, g)) << "the error freed the next picture";
    s.now = 1750;
    s.send(protocol::FluxFrameResult{g});
    EXPECT_EQ(s.telemetry().state, TelemetryState::Live);
    EXPECT_EQ(s.telemetry().latencyMs, 500);
    EXPECT_EQ(s.telemetry().fps, 2);
  }
}

// The loop's output carries copies of the microphone, so the recording and the peer feed made
// from it must be muted with it; the live stream's does not.
TEST(FluxEngine, TheMuteSwitchReachesTheOutputsCopiesOfTheMicrophone) {
  const auto outputAudio = [](const FluxStudio& s, size_t from) {
    std::vector<bool> switches;
    for (const auto& c : s.all<protocol::StreamSetTracksEnabled>(from))
      if (c.streamId == "out" && c.kind == protocol::TrackKind::Audio) switches.push_back(c.enabled);
    return switches;
  };
  FluxStudio flux;
  flux.goLiveOnFlux();
  EXPECT_EQ(outputAudio(flux, 0), std::vector<bool>{true}) << "as the switch stands when the output arrives";
  const size_t from = flux.log.size();
  flux.send(protocol::ToggleMic{});
  EXPECT_EQ(outputAudio(flux, from), std::vector<bool>{false});

  FluxStudio eden("vast/eden-live-14b-video");
  eden.goLiveOnFlux();
  eden.send(protocol::ToggleMic{});
  EXPECT_TRUE(outputAudio(eden, 0).empty());
}

TEST(FluxEngine, ANewPromptGoesToTheConnectedLoopWithoutAnythingElse) {
  FluxStudio s;
  s.goLiveOnFlux();
  const size_t from = s.log.size();
  s.send(protocol::ChangePrompt{"Neon skyline"});
  s.send(protocol::ApplyPrompt{});
  const auto updates = s.all<protocol::EngineUpdatePrompt>(from);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].engine, protocol::EngineName::Cloud);
  EXPECT_NE(updates[0].prompt.find("Neon skyline"), std::string::npos);
  EXPECT_TRUE(s.all<protocol::FluxFrameSend>(from).empty());
}

TEST(FluxEngine, ATokenIsMintedByTheBackendForTheKitsScope) {
  FluxStudio s;
  const int g = s.goLiveOnFlux();
  s.send(protocol::FluxTokenNeeded{g, 3, "fal-ai/flux-2/klein/realtime"});
  const auto asked = s.tokenRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].url, std::string(kServer) + "/api/fal/realtime-token");
  EXPECT_EQ(asked[0].headers.at("Authorization"), "Bearer tok-1");
  EXPECT_EQ(Json::parse(*asked[0].body), (Json{{"app", "fal-ai/flux-2/klein/realtime"}}));

  s.send(protocol::HttpResponse{asked[0].requestId, 200, R"({"token":"fal-jwt"})", false});
  const auto minted = s.last<protocol::FluxTokenMinted>();
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->ticket, 3);
  EXPECT_TRUE(minted->ok);
  EXPECT_EQ(minted->token, "fal-jwt");
  for (const auto& text : s.toastTexts()) EXPECT_EQ(text.find("fal-jwt"), std::string::npos);
}

TEST(FluxEngine, ARefusedTokenIsShownAndRefusedToTheKit) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool networkError;
    const char* shown;
  };
  const Case cases[] = {
      {"the backend's reason", 403, R"({"error":"fal is not enabled for this account"})", false,
       "fal is not enabled for this account"},
      {"no reason", 502, "<html>bad gateway</html>", false, "Could not authorize fal live session (502)"},
      {"OK without a token", 200, R"({"token":""})", false, "Could not authorize fal live session (200)"},
      {"no answer", 0, "", true, "Could not authorize fal live session (0)"},
  };
  for (const auto& c : cases) {
    FluxStudio s;
    const int g = s.goLiveOnFlux();
    ASSERT_TRUE(s.tick(1000, g));
    s.send(protocol::FluxTokenNeeded{g, 1, "fal-ai/flux-2/klein/realtime"});
    s.send(protocol::HttpResponse{s.tokenRequests().back().requestId, c.status, c.body, c.networkError});
    const auto minted = s.last<protocol::FluxTokenMinted>();
    ASSERT_TRUE(minted) << c.name;
    EXPECT_FALSE(minted->ok) << c.name;
    EXPECT_EQ(minted->error, c.shown) << c.name;
    EXPECT_EQ(s.toastTexts().back(), c.shown) << c.name;
    EXPECT_EQ(s.telemetry().state, TelemetryState::Error) << c.name;
    EXPECT_TRUE(s.tick(1250, g)) << c.name << ": the refusal freed the next picture";
  }
}

TEST(FluxEngine, StopAllCancelsATokenRequestAndRefusesTheOldConnectionsAsks) {
  FluxStudio s;
  const int g = s.goLiveOnFlux();
  s.send(protocol::FluxTokenNeeded{g, 1, "fal-ai/flux-2/klein/realtime"});
  const auto asked = s.tokenRequests().back();
  s.send(protocol::ToggleLive{});
  const auto cancels = s.all<protocol::HttpCancel>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].requestId, asked.requestId);

  const size_t from = s.log.size();
  s.send(protocol::HttpResponse{asked.requestId, 200, R"({"token":"late"})", false});
  EXPECT_TRUE(s.all<protocol::FluxTokenMinted>(from).empty()) << "a late answer is dropped";
  s.send(protocol::FluxTokenNeeded{g, 2, "fal-ai/flux-2/klein/realtime"});
  EXPECT_EQ(s.tokenRequests().size(), 1u) << "nothing asked for a stopped attempt";
  const auto refused = s.last<protocol::FluxTokenMinted>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ticket, 2);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(s.toastTexts().back(), "Camera stream stopped") << "nothing shown for it";
}

TEST(FluxEngine, ACanvasFailureAtConnectIsShownAndStopsEverything) {
  FluxStudio s;
  const int g = s.goLive().generation;
  const size_t from = s.log.size();
  s.send(protocol::EngineConnectResult{protocol::EngineName::Cloud, g, false,
                                       "2D canvas unavailable for live AI rendering.", nullptr});
  EXPECT_EQ(s.toastTexts().back(), "2D canvas unavailable for live AI rendering.");
  EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
  EXPECT_EQ(s.all<protocol::EngineDisconnect>(from).size(), 4u) << "stop-all disconnects every engine";
}

}  // namespace
}  // namespace brivana
