/*
 * Checks how a session's one stream slot is claimed, yielded and freed, and how WebRTC peers use
 * it in real calls with an Offerer in the same process. Each test builds its own session, so no
 * state carries over. Media flows on other threads, so the tests that wait for pictures or for a
 * timeout poll in bounded loops instead of expecting results at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "webrtc_offerer.h"
#include "webrtc_peer.h"
#include "worker_api.h"

namespace brivana::worker {
namespace {

using namespace std::chrono_literals;
using fixtures::Offerer;

// A claim made with yields takes a free slot but is refused while a plain claim holds it; a plain
// claim overtakes a yielding one and runs its close callback once.
TEST(StreamClaim, APeerGivesWayToANewerStreamAPictureStreamDoesNot) {
  StudioSession session;
  int peerClosed = 0;
  const auto peer = session.beginStream([&] { ++peerClosed; }, StudioSession::Claim::yields);
  ASSERT_TRUE(peer);
  const auto stream = session.beginStream([] {});
  ASSERT_TRUE(stream);
  EXPECT_EQ(peerClosed, 1);
  EXPECT_FALSE(session.beginStream([] {}, StudioSession::Claim::yields));
  session.endStream(*peer);  // the overtaken peer's late end changes nothing
  EXPECT_TRUE(session.snapshot().streaming);
  session.endStream(*stream);
  EXPECT_FALSE(session.snapshot().streaming);
}

TEST(WebRtc, AnswersTheOfferAndSendsTheWorkersPicturesBack) {
  ASSERT_TRUE(WebRtcPeers::available());
  StudioSession session;
  WebRtcPeers peers(session, kDefaultCascadeDir);
  Offerer studio;
  const auto answer = peers.answer(studio.offer());
  ASSERT_FALSE(answer.sdp.empty()) << answer.error;
  EXPECT_FALSE(answer.sessionId.empty());
  EXPECT_TRUE(session.snapshot().streaming);
  ASSERT_TRUE(studio.accept(answer.sdp));

  // Waits at most 500 × 20 ms, about 10 s, and leaves early at the fifth picture.
  for (int i = 0; i < 500 && studio.pictures < 5; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(studio.pictures, 5);
  EXPECT_EQ(studio.width, 640);
  // The pattern goes out at 640×480, so a height of 360 shows that the pictures were not merely
  // echoed.
  EXPECT_EQ(studio.height, 360);

  EXPECT_TRUE(peers.close(answer.sessionId));
  EXPECT_FALSE(session.snapshot().streaming);
  // The first close used up the id, so a second one finds nothing to close.
  EXPECT_FALSE(peers.close(answer.sessionId));
}

TEST(WebRtc, APeerWhoseCameraStopsIsClosed) {
  StudioSession session;
  // The limit is shorter than the 2 s sleep below, so a stream still open after it shows that
  // arriving pictures extend the time.
  WebRtcPeers peers(session, kDefaultCascadeDir, 1500ms);
  {
    Offerer studio;
    const auto answer = peers.answer(studio.offer());
    ASSERT_TRUE(studio.accept(answer.sdp));
    for (int i = 0; i < 500 && studio.pictures < 3; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GE(studio.pictures, 3);
    std::this_thread::sleep_for(2s);  // pictures keep it open past the limit
    EXPECT_TRUE(session.snapshot().streaming);
  }  // the studio is gone without a disconnect
  bool freed = false;
  // Allows about 4 s, well over the 1.5 s limit.
  for (int i = 0; i < 200 && !freed; ++i, std::this_thread::sleep_for(20ms))
    freed = !session.snapshot().streaming;
  EXPECT_TRUE(freed);
}

TEST(WebRtc, DisconnectingThePeerKeepsModeAndAvatarForTheFallback) {
  StudioSession session;
  WebRtcPeers peers(session, kDefaultCascadeDir);
  WorkerApi api(session, "CPU · test", kDefaultCascadeDir);
  api.setWebRtc(&peers);
  auto post = [&](const std::string& path, const std::string& body) {
    return api.handle({"POST", path, "application/json", body});
  };
  EXPECT_EQ(post("/api/set-mode", R"({"mode":"faceswap_hd"})").status, 200);
  // An empty avatar is enough, as only its presence is checked at the end.
  session.setAvatar(std::make_shared<Avatar>());
  // JSON that parses but carries no sdp is a bad request.
  EXPECT_EQ(post("/api/offer", "{}").status, 400);

  Offerer studio;
  const auto offer = nlohmann::json{{"sdp", studio.offer()}, {"type", "offer"}};
  const auto answer = post("/api/offer", offer.dump());
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["type"], "answer");
  EXPECT_EQ(answer.body["gpu"], "CPU · test");
  const std::string peer = answer.body["sessionId"];
  EXPECT_EQ(post("/api/disconnect/" + peer, "").body["ended"], true);

  // Disconnecting frees the stream slot only; the mode, avatar and session id set up before the
  // call must survive it.
  const auto state = session.snapshot();
  EXPECT_FALSE(state.streaming);
  EXPECT_EQ(state.mode, Mode::faceswap_hd);
  EXPECT_NE(state.avatar, nullptr);
  EXPECT_FALSE(state.id.empty());
}

TEST(WebRtc, RefusesAnOfferItCannotAnswer) {
  StudioSession session;
  WebRtcPeers peers(session, kDefaultCascadeDir);
  EXPECT_FALSE(peers.answer("not an offer").error.empty());
  // Laid out as SDP, but its only media section is audio, so there is no camera track to answer.
  const std::string audioOnly =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "c=IN IP4 0.0.0.0\r\na=rtpmap:111 opus/48000/2\r\n";
  EXPECT_FALSE(peers.answer(audioOnly).error.empty());
  // This plain claim doesn't yield, so even a good offer must come back as busy and without an
  // SDP.
  ASSERT_TRUE(session.beginStream([] {}));  // a picture stream is open
  Offerer studio;
  const auto busy = peers.answer(studio.offer());
  EXPECT_TRUE(busy.busy);
  EXPECT_TRUE(busy.sdp.empty());
}

}  // namespace
}  // namespace brivana::worker
