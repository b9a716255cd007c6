// The cloud engine's Eden stream through dispatch: path choice, the prompt, the backend's
// description and anchor, the session's control messages, keep-alive, refresh, live updates and
// the re-lock.
#include <gtest/gtest.h>

#include "engines/eden_stream.h"
#include "engines/fal_token.h"
#include "fake_shell.h"
#include "preferences/settings.h"

namespace brivana {
namespace {

using engines::composeEdenPrompt;
using protocol::EngineName;
using protocol::MediaStreamInfo;
using protocol::TelemetryState;

constexpr const char* kRealRoomBody =
    "Keep the real room background completely static and untouched with one single person. Unedited raw laptop "
    "webcam footage of a real everyday human with natural skin pores, matte unretouched complexion, subtle webcam "
    "grain, and authentic ambient room light. Full upper body (face, skin tone, hair, shoulders, hands, and outfit) "
    "moves together seamlessly with fluid real-life micro-expressions, blinks, eyebrows, responsive lips, head "
    "turns, and hand gestures 1:1 in real time.";

TEST(CloudRoute, TheEndpointIdChoosesThePath) {
  struct Case {
    const char* id;
    protocol::CloudPath path;
    const char* endpoint;
  };
  const Case cases[] = {
      {"", protocol::CloudPath::Eden, "vast/eden-live-14b-video"},
      {"  ", protocol::CloudPath::Eden, "vast/eden-live-14b-video"},
      {"decart/lucy-2.6", protocol::CloudPath::Eden, "vast/eden-live-14b-video"},
      {" fal-ai/flux/schnell ", protocol::CloudPath::Flux, "fal-ai/flux/schnell"},
      {"fal-ai/fast-flux", protocol::CloudPath::Flux, "fal-ai/fast-flux"},
      {"vast/eden-live-14b-video", protocol::CloudPath::Eden, "vast/eden-live-14b-video"},
      {"decart/lucy-flux", protocol::CloudPath::Eden, "vast/eden-live-14b-video"},  // a Decart model: the default
      {"fal-ai/Flux", protocol::CloudPath::Eden, "fal-ai/Flux"},  // the match is exact
      {"someone/other-live", protocol::CloudPath::Eden, "someone/other-live"},
  };
  for (const auto& c : cases) {
    const auto route = engines::cloudRoute(c.id);
    EXPECT_EQ(route.path, c.path) << c.id;
    EXPECT_EQ(route.endpointId, c.endpoint) << c.id;
  }
}

TEST(ComposeEdenPrompt, CleansTheLookAndWrapsItInTheScene) {
  EXPECT_EQ(composeEdenPrompt("Talking news anchor in a blue suit", std::nullopt, std::nullopt),
            std::string("news in a blue suit ") + kRealRoomBody);
  EXPECT_EQ(composeEdenPrompt("Cinematic host", std::nullopt, std::nullopt),
            std::string("Raw unedited real-life webcam video. ") + kRealRoomBody);
  // Whole words only, any case; the longer phrase wins where it starts earlier; no space before
  // a comma once a phrase has gone.
  EXPECT_EQ(composeEdenPrompt("International PODCAST HOST , ghostly hosted lip syncing", std::nullopt, std::nullopt)
                .substr(0, 26),
            ", ghostly hosted lip synci");
  const std::string described = composeEdenPrompt("Talking news anchor", std::string(" a tall woman "), std::string(" a loft "));
  EXPECT_TRUE(described.starts_with("Raw unedited real-life webcam video of a tall woman. Keep the "));
  EXPECT_NE(described.find("Keep the exact a loft background completely static"), std::string::npos);
  EXPECT_TRUE(described.ends_with(" in real time. news")) << described;
  // Cut at 1200 characters, never inside one.
  const std::string cut = composeEdenPrompt(std::string(1500, 'x'), std::string(10, 'y') + "é", std::nullopt);
  EXPECT_EQ(cut.size(), 1201u) << "1200 characters, one of them two bytes";
  EXPECT_TRUE(cut.ends_with("x"));
  const std::string edge = composeEdenPrompt("", std::string(1160, 'y') + "éé", std::nullopt);
  EXPECT_TRUE(edge.ends_with("y\xc3\xa9")) << "the cut falls after a whole character";
}

TEST(FalToken, AsksTheBackendAndReadsItsAnswer) {
  const auto request = engines::falTokenRequest("flux:1", "http://b.example//", "", "fal-ai/flux/schnell");
  EXPECT_EQ(request.url, "http://b.example/api/fal/realtime-token");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(Json::parse(*request.body), (Json{{"app", "fal-ai/flux/schnell"}}));
  EXPECT_EQ(request.headers.at("Authorization"), "Bearer ");
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> token;
    const char* error;
  };
  const Case cases[] = {
      {200, R"({"token":"t-1"})", "t-1", ""},
      {200, R"({"token":""})", std::nullopt, "Could not authorize fal live session (200)"},
      {403, R"({"error":"fal is not enabled"})", std::nullopt, "fal is not enabled"},
      {502, "<html>", std::nullopt, "Could not authorize fal live session (502)"},
      {0, "", std::nullopt, "Could not authorize fal live session (0)"},
  };
  for (const auto& c : cases) {
    const auto read = engines::readFalToken({"flux:1", c.status, c.body, c.status == 0});
    EXPECT_EQ(read.token, c.token) << c.body;
    EXPECT_EQ(read.error, c.error) << c.body;
  }
}

// A started studio with the fal provider on, whose look may be an uploaded avatar without a picture.
struct Eden : testing::FakeShell {
  explicit Eden(bool withAvatar = true, const char* flags = R"({"fal":true})")
      : FakeShell(withAvatar ? Storage{} : Storage{{kUploadedAvatarsStorageKey, R"([{"id":"blank","name":"blank.png","dataUrl":"data:image/png;base64,Q"}])"}}) {
    start();
    run(app.deliverProviders(providerFlagsFromJson(Json::parse(flags))));
    if (!withAvatar) send(protocol::SelectUploadedAvatar{"blank"});
  }
  int generation() const { return last<protocol::EngineConnect>()->generation; }
  int session() const { return last<protocol::EdenOpen>()->session; }
  void pressGoLive() {
    send(protocol::StartLive{});
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, MediaStreamInfo{"cam", 1, 1}});
  }
  // Answers the pictures and both posts as given (status 0: no answer).
  void answerBackend(int anchorStatus, const std::string& anchorBody, int describeStatus, const std::string& describeBody) {
    const auto take = *last<protocol::EdenTakePictures>();
    send(protocol::EdenPicturesTaken{generation(), take.call, "blob:shell:1", "blob:shell:2",
                                     take.background ? std::optional<std::string>("blob:shell:3") : std::nullopt});
    for (const auto& post : all<protocol::EdenPost>(postsSeen_)) {
      const bool anchor = post.url.ends_with("/api/fal/eden-anchor");
      send(protocol::HttpResponse{post.requestId, anchor ? anchorStatus : describeStatus,
                                  anchor ? anchorBody : describeBody, false});
    }
    postsSeen_ = log.size();
  }
  // The newest call through the backend's fal proxy to a target that ends with `target`.
  protocol::HttpRequest falCall(std::string_view target) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->url.ends_with("/api/fal/proxy") && it->headers.count("x-fal-target-url") &&
          it->headers.at("x-fal-target-url").ends_with(target))
        return *it;
    ADD_FAILURE() << "no fal call to " << target;
    return {};
  }
  void answer(const protocol::HttpRequest& request, int status, const std::string& body) {
    send(protocol::HttpResponse{request.requestId, status, body, status == 0});
  }
  // The app's ICE servers: the peer connection is opened with them.
  void openPeer(int status = 200, const std::string& body = kIceAnswer) { answer(falCall("/ice"), status, body); }
  // The offer posted and answered, the channel open and the connection up: the session is ready.
  void connectPeer(const std::string& answerBody = kBridgeAnswer) {
    send(protocol::EdenOffer{generation(), session(), kOffer});
    answer(falCall("https://wma.fal.run/session"), 200, answerBody);
    channel(protocol::ControlChannelState::Open);
    peer(protocol::PeerConnectionState::Connected);
  }
  void sessionReady() {
    openPeer();
    connectPeer();
  }
  // Go Live up to the bridge's answer; the connection has not yet said "connected".
  void answeredSession() {
    pressGoLive();
    send(protocol::EdenTrackCloned{generation(), true});
    openPeer();
    send(protocol::EdenOffer{generation(), session(), kOffer});
    answer(falCall("https://wma.fal.run/session"), 200, kBridgeAnswer);
  }
  void peer(protocol::PeerConnectionState state) { send(protocol::EdenPeerState{generation(), session(), state}); }
  void channel(protocol::ControlChannelState state) { send(protocol::EdenChannelState{generation(), session(), state}); }
  static constexpr const char* kIceAnswer =
      R"({"ice_servers":[{"urls":["turn:turn.fal.example:3478?transport=udp"],"username":"u-1","credential":"c-1"}]})";
  static constexpr const char* kOffer =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host\r\n";
  static constexpr const char* kBridgeAnswer = R"({"session_id":"wma-1","sdp":"v=0 answer","type":"answer"})";
  // Go Live through the open session and its configure.
  void goLiveAnchored(const std::string& anchor = "https://fal.example/anchor.jpg") {
    pressGoLive();
    send(protocol::EdenTrackCloned{generation(), true});
    answerBackend(200, Json{{"anchorImageUrl", anchor}}.dump(), 200, R"({"description":"a woman with red hair"})");
    sessionReady();
    advanceTo(now + 250);
  }
  void data(const std::string& text) { send(protocol::EdenSessionData{generation(), session(), text}); }
  std::vector<Json> sent(size_t from = 0) const {
    std::vector<Json> messages;
    for (const auto& s : all<protocol::EdenSend>(from)) messages.push_back(s.message);
    return messages;
  }
  std::vector<std::string> sentTypes(size_t from = 0) const {
    std::vector<std::string> types;
    for (const auto& m : sent(from)) types.push_back(m["type"]);
    return types;
  }
  TelemetryState state() const { return app.liveSession().state().telemetry.state; }
  double fps() const { return app.liveSession().state().telemetry.fps; }
  double latency() const { return app.liveSession().state().telemetry.latencyMs; }
  size_t postsSeen_ = 0;
};

TEST(EdenStream, GoLiveAsksForTheAnchorAndDescriptionThenConfiguresTheSession) {
  Eden s;
  s.pressGoLive();
  const auto connect = *s.last<protocol::EngineConnect>();
  EXPECT_EQ(connect.options["path"], "eden");
  EXPECT_EQ(connect.options["endpointId"], "vast/eden-live-14b-video");
  EXPECT_FALSE(s.last<protocol::EdenTakePictures>()) << "the track is cloned first";

  s.send(protocol::EdenTrackCloned{s.generation(), true});
  EXPECT_EQ(s.toastTexts().back(), "Locking exact avatar pose onto your camera frame… hold steady 2s.");
  const auto take = *s.last<protocol::EdenTakePictures>();
  EXPECT_TRUE(take.frame);
  EXPECT_TRUE(take.avatar && take.avatar->starts_with("brivana://studio/"));
  EXPECT_FALSE(take.background);

  const size_t before = s.log.size();
  s.answerBackend(200, R"({"anchorImageUrl":" https://fal.example/a.jpg "})", 200, R"({"description":" a woman "})");
  const auto posts = s.all<protocol::EdenPost>(before);
  ASSERT_EQ(posts.size(), 2u);
  const Json anchorBody = Json::parse(posts[0].body);
  EXPECT_EQ(anchorBody, (Json{{"webcamFrameDataUrl", "blob:shell:1"}, {"avatarImageDataUrl", "blob:shell:2"}}));
  EXPECT_EQ(posts[0].blobFields, (std::vector<std::string>{"webcamFrameDataUrl", "avatarImageDataUrl"}));
  EXPECT_EQ(Json::parse(posts[1].body), (Json{{"avatarImageDataUrl", "blob:shell:2"}}));
  EXPECT_EQ(posts[1].headers.at("Authorization"), "Bearer ") << "sent with an empty token when signed out";
  for (const char* blob : {"blob:shell:1", "blob:shell:2"}) {
    bool released = false;
    for (const auto& r : s.all<protocol::BlobRelease>(before)) released |= r.blob == blob;
    EXPECT_TRUE(released) << blob;
  }

  s.sessionReady();
  s.advanceTo(s.now + 249);
  EXPECT_TRUE(s.sent().empty()) << "configure waits 250 ms";
  EXPECT_FALSE(s.app.liveSession().connectedEngine()) << "connected only once configured";
  s.advanceTo(s.now + 1);
  const auto configure = s.sent().at(0);
  EXPECT_EQ(configure["image_url"], "https://fal.example/a.jpg");
  EXPECT_EQ(configure["enable_prompt_expansion"], false);
  EXPECT_TRUE(configure["prompt"].get<std::string>().starts_with("Raw unedited real-life webcam video of a woman. "));
  EXPECT_EQ(s.state(), TelemetryState::Live);
  EXPECT_EQ(s.fps(), 16);
  EXPECT_EQ(s.latency(), 68) << "no media before configure";
  EXPECT_TRUE(s.toastTexts().back().starts_with("Brivana Cloud HD Live connected with ")) << s.toastTexts().back();
  EXPECT_EQ(s.app.liveSession().connectedEngine(), EngineName::Cloud);
}

TEST(EdenStream, BackendFailuresOpenTheSessionWithoutDescriptionOrAnchor) {
  struct Case {
    const char* name;
    int anchorStatus;
    std::string anchorBody;
    int describeStatus;
    std::string describeBody;
  };
  const Case cases[] = {
      {"network failure", 0, "", 0, ""},
      {"refused", 500, R"({"anchorImageUrl":"https://x/a.jpg"})", 401, R"({"description":"a man"})"},
      {"fields missing or blank", 200, R"({"anchorImageUrl":"  "})", 200, "not json"},
  };
  for (const auto& c : cases) {
    Eden s;
    s.pressGoLive();
    s.send(protocol::EdenTrackCloned{s.generation(), true});
    s.answerBackend(c.anchorStatus, c.anchorBody, c.describeStatus, c.describeBody);
    s.sessionReady();
    s.advanceTo(s.now + 250);
    const auto configure = s.sent().at(0);
    EXPECT_FALSE(configure.contains("image_url")) << c.name;
    EXPECT_FALSE(configure["prompt"].get<std::string>().starts_with("Raw unedited real-life webcam video of")) << c.name;
    EXPECT_EQ(s.state(), TelemetryState::Live) << c.name;
  }
}

TEST(EdenStream, WithoutAnAvatarNothingIsAskedOfTheBackend) {
  Eden s(false);
  s.pressGoLive();
  const size_t toasts = s.toastTexts().size();
  s.send(protocol::EdenTrackCloned{s.generation(), true});
  EXPECT_EQ(s.toastTexts().size(), toasts) << "no notice";
  EXPECT_FALSE(s.last<protocol::EdenTakePictures>());
  EXPECT_TRUE(s.all<protocol::EdenPost>().empty());
  s.sessionReady();
  s.advanceTo(s.now + 250);
  EXPECT_FALSE(s.sent().at(0).contains("image_url"));
}

TEST(EdenStream, ConnectFailuresEndInTheirMessageAndStopAll) {
  struct Case {
    const char* name;
    std::function<void(Eden&)> fail;
    const char* message;
  };
  const Case cases[] = {
      {"camera without a video track", [](Eden& s) { s.send(protocol::EdenTrackCloned{s.generation(), false}); },
       "No camera video track available for Eden Live 14B."},
  };
  for (const auto& c : cases) {
    Eden s;
    s.pressGoLive();
    const size_t before = s.log.size();
    c.fail(s);
    EXPECT_EQ(s.toastTexts().back(), c.message) << c.name;
    EXPECT_EQ(s.state(), TelemetryState::Error) << c.name;
    EXPECT_FALSE(s.all<protocol::EngineDisconnect>(before).empty()) << c.name << ": stop-all ran";
  }
}

TEST(EdenStream, ControlMessagesFromTheServerBecomeTelemetryAndErrors) {
  Eden s;
  s.goLiveAnchored();
  s.data(R"({"type":"stats","generation_fps":9.96})");
  EXPECT_EQ(s.fps(), 10);
  EXPECT_EQ(s.latency(), 65);
  s.data(R"({"type":"stats","generation_fps":9.94,"latency_ms":87.6})");
  EXPECT_EQ(s.fps(), 9.9);
  EXPECT_EQ(s.latency(), 88);
  for (const char* ignored : {"not json", R"({"type":"stats","generation_fps":"fast"})", R"({"type":"hello"})",
                              R"({"type":"error","error":""})", "[1]"})
    s.data(ignored);
  EXPECT_EQ(s.fps(), 9.9);
  EXPECT_EQ(s.state(), TelemetryState::Live);
  const size_t before = s.log.size();
  s.data(R"({"type":"error","error":"GPU busy"})");
  EXPECT_EQ(s.toastTexts().back(), "Eden Live: GPU busy");
  EXPECT_EQ(s.state(), TelemetryState::Error);
  EXPECT_TRUE(s.all<protocol::EdenClose>(before).empty()) << "the session stays open";
}

TEST(EdenStream, FirstMediaLatencyIsTheOpeningTimeClamped) {
  for (const auto& [after, latency] : std::vector<std::pair<double, double>>{{30, 45}, {3000, 120}, {80.4, 80}}) {
    Eden s;
    s.pressGoLive();
    s.send(protocol::EdenTrackCloned{s.generation(), true});
    s.answerBackend(0, "", 0, "");
    s.openPeer();
    s.advanceTo(s.now + after);
    s.send(protocol::EdenSessionMedia{s.generation(), s.session(), MediaStreamInfo{"eden-out", 0, 1}});
    EXPECT_EQ(s.app.liveSession().state().aiStream, "eden-out");
    EXPECT_EQ(s.latency(), latency) << after;
    s.connectPeer();
    s.advanceTo(s.now + 250);
    EXPECT_EQ(s.latency(), latency) << "configure keeps the measured figure";
  }
}

TEST(EdenStream, SessionStatesAndTransportErrors) {
  Eden s;
  s.goLiveAnchored();
  s.send(protocol::EdenSessionError{s.generation(), s.session(), ""});
  EXPECT_EQ(s.toastTexts().back(), "Eden Live WebRTC error");
  s.peer(protocol::PeerConnectionState::Closed);
  EXPECT_EQ(s.state(), TelemetryState::Idle);
  const size_t toasts = s.toastTexts().size();
  s.send(protocol::EdenSessionError{s.generation(), s.session(), "late"});
  EXPECT_EQ(s.toastTexts().size(), toasts) << "not reported once the engine is not active";
}

// Neither the server's "error" message nor a kit error ends the session: looks still reach it.
TEST(EdenStream, ErrorsOfTheOpenSessionLeaveItTakingLookUpdates) {
  for (const bool fromKit : {false, true}) {
    Eden s;
    s.goLiveAnchored();
    if (fromKit) {
      s.send(protocol::EdenSessionError{s.generation(), s.session(), "ICE restart"});
    } else {
      s.data(R"({"type":"error","error":"GPU busy"})");
    }
    EXPECT_EQ(s.state(), TelemetryState::Error);
    const size_t before = s.log.size();
    s.send(protocol::SelectEffect{"fx-noir"});
    s.send(protocol::SelectPreset{voice::personas().at(1).id});
    s.answerBackend(200, R"({"anchorImageUrl":"https://fal.example/b.jpg"})", 200, "{}");
    s.send(protocol::ChooseBackground{"bg-sunlit-loft"});
    s.answerBackend(200, "{}", 200, "{}");
    EXPECT_EQ(s.sentTypes(before), (std::vector<std::string>{"prompt", "reset", "reset"})) << fromKit;
    EXPECT_EQ(s.toastTexts().back(), "Background active: Sunlit Loft") << fromKit;
    s.data(R"({"type":"stats","generation_fps":12})");
    EXPECT_EQ(s.state(), TelemetryState::Live) << "its statistics bring the stage back";
  }
}

TEST(EdenStream, KeepAlivePingsEveryEightSecondsUntilStopped) {
  Eden s;
  s.goLiveAnchored();
  const size_t before = s.log.size();
  s.advanceTo(s.now + 7999);
  EXPECT_TRUE(s.sent(before).empty());
  s.advanceTo(s.now + 1);
  s.advanceTo(s.now + 8000);
  const auto pings = s.sent(before);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0]["type"], "ping");
  EXPECT_EQ(pings[1]["ts"].get<double>() - pings[0]["ts"].get<double>(), 8000);
  EXPECT_GT(pings[0]["ts"].get<double>(), 1.6e12) << "wall-clock milliseconds";

  const size_t stop = s.log.size();
  s.send(protocol::ToggleLive{});
  EXPECT_EQ(s.sentTypes(stop), std::vector<std::string>{"stop"});
  EXPECT_EQ(s.last<protocol::EdenClose>()->session, s.session());
  s.advanceTo(s.now + 30000);
  EXPECT_EQ(s.sentTypes(stop), std::vector<std::string>{"stop"}) << "no pings after stop";
}

TEST(EdenStream, StreamExhaustedRefreshesOnANewSessionWithTheSameAnchor) {
  Eden s;
  s.goLiveAnchored("https://fal.example/first.jpg");
  const int first = s.session();
  s.send(protocol::ApplyPrompt{});
  const size_t before = s.log.size();
  s.data(R"({"type":"stream_exhausted"})");
  EXPECT_EQ(s.toastTexts().back(), "Refreshing live cloud stream seamlessly…");
  EXPECT_EQ(s.sentTypes(before), std::vector<std::string>{"stop"});
  EXPECT_EQ(s.last<protocol::EdenClose>()->session, first);
  EXPECT_EQ(s.state(), TelemetryState::Idle);
  const auto iceCalls = [&] {
    size_t calls = 0;
    for (const auto& r : s.requests) calls += r.headers.count("x-fal-target-url") && r.headers.at("x-fal-target-url").ends_with("/ice");
    return calls;
  };
  EXPECT_EQ(iceCalls(), 2u) << "a new session asks for its ICE servers";
  EXPECT_TRUE(s.all<protocol::EdenTakePictures>(before).empty()) << "no new anchor";
  EXPECT_TRUE(s.all<protocol::EdenPost>(before).empty()) << "no new description";
  EXPECT_FALSE(s.app.liveSession().connectedEngine()) << "not connected while refreshing";
  const size_t late = s.log.size();
  s.send(protocol::EdenSessionMedia{s.generation(), first, MediaStreamInfo{"old-out", 0, 1}});
  const auto released = s.all<protocol::StreamRelease>(late);
  ASSERT_EQ(released.size(), 1u) << "the old session's late media is let go";
  EXPECT_EQ(released[0].streamId, "old-out");

  s.data(R"({"type":"stream_exhausted"})");
  EXPECT_EQ(iceCalls(), 2u) << "a second one during the refresh is ignored";

  s.sessionReady();
  EXPECT_NE(s.session(), first);
  s.advanceTo(s.now + 250);
  const auto configure = s.sent(before).back();
  EXPECT_EQ(configure["type"], "configure");
  EXPECT_EQ(configure["image_url"], "https://fal.example/first.jpg");
  EXPECT_TRUE(configure["prompt"].get<std::string>().starts_with("Raw unedited real-life webcam video of a woman with red hair."));
  EXPECT_EQ(s.state(), TelemetryState::Live);
  EXPECT_EQ(s.app.liveSession().connectedEngine(), EngineName::Cloud) << "look updates reach it again";
  const size_t after = s.log.size();
  s.send(protocol::SelectEffect{"fx-noir"});
  EXPECT_EQ(s.sentTypes(after), std::vector<std::string>{"prompt"});
}

TEST(EdenStream, AFailedRefreshEndsIdleWithItsMessage) {
  const std::vector<std::pair<std::function<void(Eden&)>, std::string>> cases{
      {[](Eden& s) {
         s.openPeer();
         s.send(protocol::EdenOffer{s.generation(), s.session(), Eden::kOffer});
         s.answer(s.falCall("https://wma.fal.run/session"), 503, R"({"detail":[{"msg":"No runner available"}]})");
       },
       "No runner available"},
      {[](Eden& s) {
         s.openPeer();
         s.send(protocol::EdenOffer{s.generation(), s.session(), Eden::kOffer});
         s.answer(s.falCall("https://wma.fal.run/session"), 200, Eden::kBridgeAnswer);
         s.peer(protocol::PeerConnectionState::Failed);
       },
       "Eden Live WebRTC connection failed"},
  };
  for (const auto& [fail, message] : cases) {
    Eden s;
    s.goLiveAnchored();
    s.data(R"({"type":"stream_exhausted"})");
    fail(s);
    EXPECT_EQ(s.toastTexts().back(), message);
    EXPECT_FALSE(s.app.liveSession().connectedEngine());
    EXPECT_EQ(s.last<protocol::EdenClose>()->session, s.session()) << "the failed session is let go";
  }
}

TEST(EdenStream, LiveLookUpdatesGoOnTheControlChannel) {
  Eden s;
  s.goLiveAnchored();
  size_t before = s.log.size();
  s.send(protocol::SelectEffect{"fx-noir"});
  auto sent = s.sent(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "prompt");
  EXPECT_NE(sent[0]["prompt"].get<std::string>().find("black and white cinema noir"), std::string::npos);
  EXPECT_TRUE(s.all<protocol::EngineUpdatePrompt>().empty()) << "not the driver's";
  EXPECT_EQ(s.toastTexts().back(), "Effect active: Cinema Noir (Alt+4)");

  // A persona swap: a new anchor and description, then one reset, then its announcement.
  before = s.log.size();
  s.send(protocol::SelectPreset{voice::personas().at(1).id});
  ASSERT_TRUE(s.last<protocol::EdenTakePictures>());
  EXPECT_TRUE(s.sent(before).empty()) << "the reset waits for the anchor";
  s.answerBackend(200, R"({"anchorImageUrl":"https://fal.example/b.jpg"})", 200, R"({"description":"a bearded man"})");
  sent = s.sent(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "reset");
  EXPECT_EQ(sent[0]["image_url"], "https://fal.example/b.jpg");
  EXPECT_TRUE(sent[0]["prompt"].get<std::string>().starts_with("Raw unedited real-life webcam video of a bearded man."));
  EXPECT_EQ(s.toastTexts().back(), "Live avatar switched to " + voice::personas().at(1).name);

  // A room: re-anchored with the room's description in the request and the prompt.
  before = s.log.size();
  s.send(protocol::ChooseBackground{"bg-sunlit-loft"});
  s.answerBackend(200, "{}", 200, "{}");
  const auto anchorPost = s.all<protocol::EdenPost>(before).at(0);
  EXPECT_NE(Json::parse(anchorPost.body)["backgroundPrompt"].get<std::string>().find("loft"), std::string::npos);
  sent = s.sent(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("image_url")) << "no anchor: the field is left out";
  EXPECT_NE(sent[0]["prompt"].get<std::string>().find("Keep the exact a stylish architectural apartment loft"),
            std::string::npos);
  EXPECT_EQ(s.toastTexts().back(), "Background active: Sunlit Loft");
  EXPECT_FALSE(s.app.viewModel()["looks"]["background"]["applying"].get<bool>());
}

TEST(EdenStream, UpdatesWhileNotLiveAreNotSent) {
  Eden s;
  s.goLiveAnchored();
  s.data(R"({"type":"stream_exhausted"})");  // refreshing: the session is not active
  const size_t before = s.log.size();
  s.send(protocol::SelectEffect{"fx-anime"});
  s.send(protocol::RelockPose{});
  EXPECT_TRUE(s.sent(before).empty());
  EXPECT_EQ(s.toastTexts().back(), "Effect selected: Anime Cel");
}

TEST(EdenStream, RelockPose) {
  {
    Eden s;
    s.goLiveAnchored();
    const size_t before = s.log.size();
    s.send(protocol::RelockPose{});
    EXPECT_EQ(s.toastTexts().back(), "Re-locking avatar to your current seat position… hold steady 2s.");
    s.answerBackend(200, R"({"anchorImageUrl":"https://fal.example/c.jpg"})", 200, "{}");
    EXPECT_EQ(s.all<protocol::EdenPost>(before).size(), 1u) << "an anchor only, no description";
    const auto reset = s.sent(before).at(0);
    EXPECT_EQ(reset["type"], "reset");
    EXPECT_EQ(reset["image_url"], "https://fal.example/c.jpg");
    EXPECT_EQ(s.toastTexts().back(), "Avatar pose re-locked to your current frame!");
    s.send(protocol::RelockPose{});
    s.answerBackend(500, "{}", 0, "");
    EXPECT_FALSE(s.sent().back().contains("image_url"));
    EXPECT_EQ(s.toastTexts().back(), "Reset live frame alignment.");
  }
  {
    Eden s(false);
    s.pressGoLive();
    s.send(protocol::EdenTrackCloned{s.generation(), true});
    s.sessionReady();
    s.advanceTo(s.now + 250);
    const size_t before = s.log.size();
    s.send(protocol::RelockPose{});
    const auto reset = s.sent(before).at(0);
    EXPECT_TRUE(reset["image_url"].is_null());
    EXPECT_EQ(s.toastTexts().back(), "Avatar pose re-locked to your current frame!");
  }
}

TEST(EdenStream, AnAnchorThatArrivesAfterStopSendsNothing) {
  Eden s;
  s.goLiveAnchored();
  s.send(protocol::RelockPose{});
  const auto take = *s.last<protocol::EdenTakePictures>();
  s.send(protocol::ToggleLive{});
  const size_t before = s.log.size();
  s.send(protocol::EdenPicturesTaken{take.generation, take.call, "blob:shell:7", "blob:shell:8", std::nullopt});
  EXPECT_TRUE(s.all<protocol::EdenPost>(before).empty());
  EXPECT_EQ(s.all<protocol::BlobRelease>(before).size(), 2u) << "late pictures are let go";
  EXPECT_TRUE(s.sent(before).empty());
}

TEST(EdenStream, ClosingThePageStopsAndClosesTheSession) {
  Eden s;
  s.goLiveAnchored();
  const size_t before = s.log.size();
  s.send(protocol::EdenPageClosing{s.generation()});
  EXPECT_EQ(s.sentTypes(before), std::vector<std::string>{"stop"});
  EXPECT_EQ(s.typesSince(before).back(), "engineDisconnect");
  s.send(protocol::EdenPageClosing{s.generation()});
  EXPECT_EQ(s.sentTypes(before), std::vector<std::string>{"stop"}) << "once";
}


// ---- fal's live-video bridge ----

TEST(FalBridge, ReadsFalErrorBodiesAndIceServers) {
  const std::pair<const char*, std::optional<std::string>> bodies[] = {
      {R"({"error":"App not found"})", "App not found"},
      {R"({"message":"Rate limited"})", "Rate limited"},
      {R"({"detail":"Invalid offer"})", "Invalid offer"},
      {R"({"detail":[{"loc":["body","sdp"],"msg":"field required","type":"missing"}]})", "field required"},
      {R"({"error":"","detail":"the first non-empty wins"})", "the first non-empty wins"},
      {R"({"detail":[]})", std::nullopt},
      {R"({"detail":[{"loc":["body"]}]})", std::nullopt},
      {R"({"status":"bad"})", std::nullopt},
      {R"(["not an object"])", std::nullopt},
  };
  for (const auto& [body, reason] : bodies) EXPECT_EQ(engines::falErrorText(Json::parse(body)), reason) << body;

  const auto servers = engines::readIceServers(Json::parse(
      R"({"ice_servers":[{"urls":"stun:a.example"},{"urls":["turn:b.example","turns:b.example"],"username":"u","credential":"c"},
          {"username":"no urls"},{"urls":[]},"text",{"urls":[5]}]})"));
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"stun:a.example"});
  EXPECT_FALSE(servers[0].username);
  EXPECT_EQ(servers[1].urls, (std::vector<std::string>{"turn:b.example", "turns:b.example"}));
  EXPECT_EQ(servers[1].username, "u");
  EXPECT_EQ(servers[1].credential, "c");
  EXPECT_TRUE(engines::readIceServers(Json::parse(R"({"iceServers":[{"urls":"stun:x"}]})")).empty());
}

TEST(FalBridge, TheSessionOpensThroughTheProxyWithTheAppsIceServersAndOneCompleteOffer) {
  Eden s(false);
  s.pressGoLive();
  s.send(protocol::EdenTrackCloned{s.generation(), true});
  const auto ice = s.falCall("/ice");
  EXPECT_EQ(ice.method, "POST");
  EXPECT_TRUE(ice.url.ends_with("/api/fal/proxy")) << ice.url;
  EXPECT_EQ(ice.headers.at("x-fal-target-url"), "https://fal.run/vast/eden-live-14b-video/ice");
  EXPECT_EQ(Json::parse(*ice.body), Json::object());
  EXPECT_EQ(ice.headers.count("Authorization"), 0u) << "no bearer without a token";
  EXPECT_FALSE(s.last<protocol::EdenOpen>()) << "the peer connection waits for the servers";

  s.openPeer();
  const auto open = *s.last<protocol::EdenOpen>();
  ASSERT_EQ(open.iceServers.size(), 1u);
  EXPECT_EQ(open.iceServers[0].urls, std::vector<std::string>{"turn:turn.fal.example:3478?transport=udp"});
  EXPECT_EQ(open.iceServers[0].username, "u-1");
  EXPECT_EQ(open.iceServers[0].credential, "c-1");
  EXPECT_EQ(open.channelLabel, "control");
  EXPECT_EQ(open.gatheringQuietMs, 1250);
  EXPECT_EQ(open.gatheringMaxMs, 12000);

  s.send(protocol::EdenOffer{s.generation(), s.session(), Eden::kOffer});
  const auto offer = s.falCall("/session");
  EXPECT_EQ(offer.method, "POST");
  EXPECT_EQ(offer.headers.at("x-fal-target-url"), "https://wma.fal.run/session");
  EXPECT_EQ(offer.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(*offer.body), (Json{{"app_id", "vast/eden-live-14b-video"}, {"sdp", Eden::kOffer}, {"type", "offer"}}));
  s.send(protocol::EdenOffer{s.generation(), s.session(), "a second offer"});
  EXPECT_EQ(s.falCall("/session").requestId, offer.requestId) << "one offer per session";

  s.answer(offer, 200, Eden::kBridgeAnswer);
  const auto answer = *s.last<protocol::EdenAnswer>();
  EXPECT_EQ(answer.session, s.session());
  EXPECT_EQ(answer.sdp, "v=0 answer");
  s.peer(protocol::PeerConnectionState::Connecting);
  s.advanceTo(s.now + 1000);
  EXPECT_TRUE(s.all<protocol::EdenSend>().empty()) << "not ready before the connection is up";
  s.channel(protocol::ControlChannelState::Open);
  s.peer(protocol::PeerConnectionState::Connected);
  s.advanceTo(s.now + 250);
  EXPECT_EQ(s.sentTypes(), std::vector<std::string>{"configure"});
  EXPECT_EQ(s.state(), TelemetryState::Live);
}

TEST(FalBridge, WithoutTheAppsServersThePeerUsesPublicStun) {
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {500, R"({"detail":"boom"})"}, {0, ""}, {200, R"({"ice_servers":[]})"}, {200, "<html>"}}) {
    Eden s(false);
    s.pressGoLive();
    s.send(protocol::EdenTrackCloned{s.generation(), true});
    s.openPeer(status, body);
    const auto open = *s.last<protocol::EdenOpen>();
    ASSERT_EQ(open.iceServers.size(), 1u) << body;
    EXPECT_EQ(open.iceServers[0].urls, std::vector<std::string>{"stun:stun.l.google.com:19302"}) << body;
    EXPECT_FALSE(open.iceServers[0].username) << body;
  }
}

TEST(FalBridge, CallsCarryTheBearerTokenWhenSignedIn) {
  Eden s(false);
  s.send(protocol::SignIn{"http://backend.example/studio/", "eden@example.com", "a long enough password", false});
  s.answer(s.requests.back(), 200,
           R"({"token":"session-token","email":"eden@example.com","providers":{"fal":true}})");
  s.pressGoLive();
  // A signed-in Go Live asks for the session's current flags before it chooses the engine.
  ASSERT_TRUE(s.answerPending("providerRefresh", 200, R"({"email":"eden@example.com","providers":{"fal":true}})"));
  s.send(protocol::EdenTrackCloned{s.generation(), true});
  const auto ice = s.falCall("/ice");
  EXPECT_EQ(ice.url, "http://backend.example/studio/api/fal/proxy");
  EXPECT_EQ(ice.headers.at("Authorization"), "Bearer session-token");
}

TEST(FalBridge, HeartbeatsEveryFiveSecondsSkippingATickWhileOneIsUnanswered) {
  Eden s(false);
  s.pressGoLive();
  s.send(protocol::EdenTrackCloned{s.generation(), true});
  s.sessionReady();
  const auto heartbeats = [&] {
    std::vector<protocol::HttpRequest> found;
    for (const auto& r : s.requests)
      if (r.headers.count("x-fal-target-url") && r.headers.at("x-fal-target-url") == "https://wma.fal.run/session/heartbeat")
        found.push_back(r);
    return found;
  };
  const double opened = s.now;
  s.advanceTo(opened + 4999);
  EXPECT_TRUE(heartbeats().empty());
  s.advanceTo(opened + 5000);
  ASSERT_EQ(heartbeats().size(), 1u);
  EXPECT_EQ(Json::parse(*heartbeats()[0].body), (Json{{"session_id", "wma-1"}}));
  EXPECT_TRUE(heartbeats()[0].url.ends_with("/api/fal/proxy"));
  s.advanceTo(opened + 15000);
  EXPECT_EQ(heartbeats().size(), 1u) << "two ticks skipped while the first is unanswered";
  s.answer(heartbeats()[0], 404, R"({"detail":"Session not found"})");
  EXPECT_EQ(s.state(), TelemetryState::Live) << "a refused heartbeat is a tolerated gap";
  s.advanceTo(opened + 20000);
  ASSERT_EQ(heartbeats().size(), 2u);
  s.answer(heartbeats()[1], 200, "{}");
  s.advanceTo(opened + 25000);
  EXPECT_EQ(heartbeats().size(), 3u);

  s.send(protocol::ToggleLive{});
  s.answer(heartbeats()[2], 200, "{}");
  s.advanceTo(opened + 60000);
  EXPECT_EQ(heartbeats().size(), 3u) << "none after stop";
  EXPECT_TRUE(s.timersOf("falBridgeHeartbeatTimer").empty());
}

TEST(FalBridge, ControlMessagesWaitForTheChannelBoundedAndInOrder) {
  Eden s(false);
  s.answeredSession();
  s.peer(protocol::PeerConnectionState::Connected);
  s.advanceTo(s.now + 250);
  EXPECT_EQ(s.state(), TelemetryState::Live);
  EXPECT_TRUE(s.all<protocol::EdenSend>().empty()) << "configure waits for the channel";
  s.send(protocol::SelectEffect{"fx-noir"});
  s.channel(protocol::ControlChannelState::Open);
  EXPECT_EQ(s.sentTypes(), (std::vector<std::string>{"configure", "prompt"}));

  // A channel that never opens holds the newest 64: configure and the oldest pings are let go.
  Eden late(false);
  late.answeredSession();
  late.peer(protocol::PeerConnectionState::Connected);
  late.advanceTo(late.now + 250 + 70 * 8000);
  late.channel(protocol::ControlChannelState::Open);
  const auto flushed = late.sent();
  ASSERT_EQ(flushed.size(), 64u);
  EXPECT_EQ(flushed.front()["type"], "ping");
  EXPECT_EQ(flushed.back()["ts"].get<double>() - flushed.front()["ts"].get<double>(), 63 * 8000);
}

TEST(FalBridge, AChannelThatDiesWhileConnectedEndsTheSession) {
  for (const auto state : {protocol::ControlChannelState::Closed, protocol::ControlChannelState::Error}) {
    Eden s;
    s.goLiveAnchored();
    const size_t before = s.log.size();
    s.channel(state);
    EXPECT_EQ(s.toastTexts().back(), "Eden Live WebRTC error");
    EXPECT_EQ(s.state(), TelemetryState::Error);
    EXPECT_FALSE(s.app.liveSession().connectedEngine());
    EXPECT_EQ(s.all<protocol::EdenClose>(before).size(), 1u) << "the session is closed";
    s.advanceTo(s.now + 30000);
    EXPECT_TRUE(s.sent(before).empty()) << "nothing more is sent on it";
    const size_t toasts = s.toastTexts().size();
    s.send(protocol::ToggleLive{});
    EXPECT_EQ(s.toastTexts().size(), toasts);
  }
  // Once the connection itself has gone, the channel closing says nothing new.
  Eden s;
  s.goLiveAnchored();
  s.peer(protocol::PeerConnectionState::Disconnected);
  const size_t toasts = s.toastTexts().size();
  s.channel(protocol::ControlChannelState::Closed);
  EXPECT_EQ(s.toastTexts().size(), toasts);
  EXPECT_EQ(s.state(), TelemetryState::Live);
  s.peer(protocol::PeerConnectionState::Failed);
  EXPECT_EQ(s.toastTexts().back(), "Eden Live WebRTC connection failed");
  EXPECT_EQ(s.state(), TelemetryState::Error);
}

TEST(FalBridge, ASessionThatCannotOpenFailsTheConnectWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(Eden&)> fail;
    const char* message;
  };
  const auto refused = [](int status, std::string body) {
    return [status, body](Eden& s) {
      s.openPeer();
      s.send(protocol::EdenOffer{s.generation(), s.session(), Eden::kOffer});
      s.answer(s.falCall("https://wma.fal.run/session"), status, body);
    };
  };
  const Case cases[] = {
      {"fal's error", refused(404, R"({"error":"Application 'vast/eden-live-14b-video' not found"})"),
       "Application 'vast/eden-live-14b-video' not found"},
      {"a validation list", refused(422, R"({"detail":[{"loc":["body","sdp"],"msg":"Offer has no candidates"}]})"),
       "Offer has no candidates"},
      {"the proxy's refusal", refused(403, R"({"error":"The fal proxy only forwards to fal's own hosts over https."})"),
       "The fal proxy only forwards to fal's own hosts over https."},
      {"no reason", refused(502, "<html>Bad gateway</html>"), "Eden Live session refused (502)"},
      {"an answer without sdp", refused(200, R"({"session_id":"wma-1"})"), "Eden Live session refused (200)"},
      {"unreachable", refused(0, ""), "Eden Live session refused (0)"},
      {"the platform refuses the answer",
       [&](Eden& s) {
         refused(200, Eden::kBridgeAnswer)(s);
         s.send(protocol::EdenSessionError{s.generation(), s.session(), "Failed to set remote answer sdp"});
       },
       "Failed to set remote answer sdp"},
      {"the connection fails",
       [&](Eden& s) {
         refused(200, Eden::kBridgeAnswer)(s);
         s.peer(protocol::PeerConnectionState::Failed);
       },
       "Eden Live WebRTC connection failed"},
      {"negotiation times out",
       [](Eden& s) {
         s.openPeer();
         s.advanceTo(s.now + 29999);
         EXPECT_NE(s.state(), TelemetryState::Error);
         s.advanceTo(s.now + 1);
       },
       "Eden Live session negotiation timed out"},
  };
  for (const auto& c : cases) {
    Eden s(false);
    s.pressGoLive();
    s.send(protocol::EdenTrackCloned{s.generation(), true});
    const size_t before = s.log.size();
    c.fail(s);
    EXPECT_EQ(s.toastTexts().back(), c.message) << c.name;
    EXPECT_EQ(s.state(), TelemetryState::Error) << c.name;
    EXPECT_FALSE(s.all<protocol::EngineDisconnect>(before).empty()) << c.name << ": stop-all ran";
    EXPECT_TRUE(s.timersOf("falBridgeHeartbeatTimer").empty()) << c.name;
    EXPECT_TRUE(s.timersOf("falBridgeNegotiation").empty()) << c.name;
  }
}

}  // namespace
}  // namespace brivana
