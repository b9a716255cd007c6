// Room codes as people type them, and the peer room: signalling, status and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_shell.h"
#include "peer/room_code.h"

namespace brivana::peer {
namespace {

TEST(RoomCode, TypedCodesAreTrimmedUpperCasedAndAnyVisibleTextUpToTwelveCharacters) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" ab3d \n", "AB3D"},
      {" room10 ", "ROOM10"},  // outside the generated alphabet, still a code two people can agree on
      {"room-10!", "ROOM-10!"},
      {"ABCDEFGHJKLM", "ABCDEFGHJKLM"},
      {"ABCDEFGHJKLMN", std::nullopt},
      {"äbcd", "äBCD"},                              // only ASCII letters change case
      {"ÄÄÄÄÄÄÄÄÄÄÄÄ", "ÄÄÄÄÄÄÄÄÄÄÄÄ"},              // twelve characters, 24 bytes
      {"ÄÄÄÄÄÄÄÄÄÄÄÄÄ", std::nullopt},
      {"AB CD", std::nullopt},
      {"AB\u00A0CD", std::nullopt},                  // no-break space
      {"AB\u3000", std::nullopt},                    // ideographic space
      {std::string("AB\x01", 3), std::nullopt},
      {std::string("AB\x7F", 3), std::nullopt},
      {"\xC3", std::nullopt},                        // cut-off UTF-8
      {"\xC0\x80", std::nullopt},                    // overlong
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(normaliseRoomCode(typed), expected) << typed;
}

TEST(RoomCode, EveryGeneratedCodeIsItsOwnNormalForm) {
  SeededRandom random;
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    random.reseed(seed);
    const std::string code = generateRoomCode(random);
    EXPECT_EQ(normaliseRoomCode(code), code);
  }
}

}  // namespace
}  // namespace brivana::peer

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using protocol::PeerConnectionState;
using testing::FakeShell;

// A studio in the peer room, with the shell's side of the socket and the connection played by hand.
struct Room : FakeShell {
  Room() { start(); }
  void join(const std::string& code = "ABC234") {
    send(protocol::ChangeRoomCode{code});
    send(protocol::JoinRoom{});
  }
  std::string socket() const { return last<protocol::PeerSocketOpen>()->socketId; }
  std::string connection() const { return last<protocol::PeerConnectionOpen>()->connectionId; }
  void open() { send(protocol::PeerSocketOpened{socket()}); }
  void receive(const std::string& text) { send(protocol::PeerSocketMessage{socket(), text}); }
  // Joined and told how many are in the room.
  void enter(int peerCount, const std::string& code = "ABC234") {
    join(code);
    open();
    receive(R"({"type":"joined","roomId":"ABC234","peerCount":)" + std::to_string(peerCount) + "}");
  }
  // The messages sent on the socket since `from`, as JSON.
  std::vector<Json> sentSince(size_t from) const {
    std::vector<Json> sent;
    for (const auto& c : all<protocol::PeerSocketSend>(from)) sent.push_back(Json::parse(c.text));
    return sent;
  }
  std::pair<RoomStatus, std::string> status() const {
    return {app.peerLink().state().roomStatus, app.peerLink().state().roomDetail};
  }
  const std::optional<std::string>& remote() const { return app.peerLink().state().remotePeerStream; }
  void goLive() {
    send(protocol::StartLive{});
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, MediaStreamInfo{"cam-1", 1, 1}});
  }
  void demoOutput() {
    send(protocol::EngineRemoteStream{protocol::EngineName::Demo, last<protocol::DemoStart>()->generation,
                                      MediaStreamInfo{"demo-out", 1, 1}});
  }
};

const Json kOffer = {{"type", "offer"}, {"sdp", "v=0 offer"}};
const Json kAnswer = {{"type", "answer"}, {"sdp", "v=0 answer"}};
const Json kCandidate = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                         {"sdpMid", "0"},
                         {"sdpMLineIndex", 0},
                         {"usernameFragment", "u"}};

TEST(PeerRoom, TheSocketUrlComesFromTheBackendAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://vps.example.com/", "wss://vps.example.com/ws"},
      {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/ws"},
      {"http://127.0.0.1:8787///", "ws://127.0.0.1:8787/ws"},
  };
  for (const auto& [vpsUrl, url] : cases) {
    Room r;
    r.run(r.app.changeBaseUrl(vpsUrl));
    r.join();
    EXPECT_EQ(r.last<protocol::PeerSocketOpen>()->url, url);
    EXPECT_EQ(r.status(), std::pair(RoomStatus::Connecting, "Connecting to " + std::string(url)));
  }
}

TEST(PeerRoom, JoinsTheTrimmedUpperCasedCodeOnceTheSocketOpens) {
  Room r;
  const size_t mark = r.log.size();
  r.join(" room10 ");
  EXPECT_TRUE(r.sentSince(mark).empty()) << "nothing is sent before the socket opens";
  r.open();
  EXPECT_EQ(r.sentSince(mark), std::vector<Json>{Json({{"type", "join"}, {"roomId", "ROOM10"}})});
  EXPECT_EQ(r.app.peerLink().roomId(), "ROOM10");
  EXPECT_EQ(r.app.peerLink().state().roomCode, " room10 ") << "the field keeps what was typed";
}

TEST(PeerRoom, WithoutACodeNothingIsJoined) {
  Room r;
  r.join("  ");
  EXPECT_FALSE(r.last<protocol::PeerSocketOpen>());
  EXPECT_EQ(r.toastTexts(), std::vector<std::string>{"Enter or generate a room code first"});
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string()));
}

TEST(PeerRoom, CodesAreGeneratedFromTheAlphabetOrTyped) {
  Room r;
  const std::string first = r.app.peerLink().state().roomCode;
  r.send(protocol::GenerateRoom{});
  const std::string code = r.app.peerLink().state().roomCode;
  EXPECT_NE(code, first);
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of(peer::kRoomCodeAlphabet), std::string::npos);
  r.send(protocol::ChangeRoomCode{"BRIVANA84"});
  EXPECT_EQ(r.app.viewModel()["roomCode"], "BRIVANA84");
}

// The first member, through every status the room passes: it waits, offers when the second
// arrives, connects, loses the connection for a while, sees the peer go and offers again to the
// next one, and ends when the socket closes.
TEST(PeerRoom, TheFirstMemberWaitsOffersConnectsAndOffersAgainAfterThePeerLeft) {
  Room r;
  r.enter(1);
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Waiting, std::string("Room ABC234 ready")));

  size_t mark = r.log.size();
  r.receive(R"({"type":"peer-joined","roomId":"ABC234"})");
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionOpen", "peerCreateOffer"}));
  const std::string first = r.connection();
  const auto opened = *r.last<protocol::PeerConnectionOpen>();
  EXPECT_EQ(opened.iceServers, (std::vector<std::string>{"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"}));
  EXPECT_EQ(opened.streamId, std::nullopt) << "not live: nothing to send";

  mark = r.log.size();
  r.send(protocol::PeerLocalDescription{first, kOffer});
  r.send(protocol::PeerIceCandidate{first, kCandidate});
  EXPECT_EQ(r.sentSince(mark), (std::vector<Json>{{{"type", "offer"}, {"roomId", "ABC234"}, {"sdp", kOffer}},
                                                  {{"type", "ice"}, {"roomId", "ABC234"}, {"candidate", kCandidate}}}));

  r.receive(Json({{"type", "ice"}, {"roomId", "ABC234"}, {"candidate", kCandidate}}).dump());
  EXPECT_EQ(r.last<protocol::PeerAddIceCandidate>()->candidate, kCandidate);
  r.receive(Json({{"type", "answer"}, {"roomId", "ABC234"}, {"sdp", kAnswer}}).dump());
  EXPECT_EQ(r.last<protocol::PeerApplyAnswer>()->answer, kAnswer);
  EXPECT_EQ(r.status().first, RoomStatus::Waiting) << "connected once the answer is in place";

  const std::pair<protocol::EventBody, std::pair<RoomStatus, std::string>> steps[] = {
      {protocol::PeerAnswerApplied{first}, {RoomStatus::Connected, "Peer connected"}},
      {protocol::PeerRemoteTrack{first, MediaStreamInfo{"peer-1", 0, 1}}, {RoomStatus::Connected, "Live peer stream active"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Connecting}, {RoomStatus::Connected, "Live peer stream active"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Connected}, {RoomStatus::Connected, "Peer connected"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Disconnected}, {RoomStatus::Waiting, "Reconnecting peer…"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Connected}, {RoomStatus::Connected, "Peer connected"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Failed}, {RoomStatus::Waiting, "Reconnecting peer…"}},
      {protocol::PeerConnectionStateChanged{first, PeerConnectionState::Closed}, {RoomStatus::Waiting, "Reconnecting peer…"}},
  };
  for (const auto& [event, status] : steps) {
    r.send(event);
    EXPECT_EQ(r.status(), status) << protocol::visit([](const auto& e) { return Json(e).dump(); }, event);
  }
  EXPECT_EQ(r.remote(), "peer-1");
  EXPECT_EQ(r.app.viewModel()["remotePeerStream"], "peer-1");

  mark = r.log.size();
  r.receive(R"({"type":"peer-left","roomId":"ABC234"})");
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Waiting, std::string("Peer left room")));
  EXPECT_EQ(r.remote(), std::nullopt);
  EXPECT_EQ(r.typesSince(mark), std::vector<std::string>{"peerConnectionClose"}) << "the socket stays";
  EXPECT_EQ(r.last<protocol::PeerConnectionClose>()->connectionId, first);

  // What the closed connection still reports is no longer heard.
  r.send(protocol::PeerRemoteTrack{first, MediaStreamInfo{"peer-1", 0, 1}});
  r.send(protocol::PeerConnectionStateChanged{first, PeerConnectionState::Connected});
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Waiting, std::string("Peer left room")));
  EXPECT_EQ(r.remote(), std::nullopt);

  mark = r.log.size();
  r.receive(R"({"type":"peer-joined","roomId":"ABC234"})");
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionOpen", "peerCreateOffer"}));
  EXPECT_NE(r.connection(), first);

  mark = r.log.size();
  r.send(protocol::PeerSocketClosed{r.socket()});
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string()));
  EXPECT_TRUE(r.typesSince(mark).empty());
}

TEST(PeerRoom, TheSecondMemberIsConnectedAtOnceAndAnswers) {
  Room r;
  r.enter(2);
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Connected, std::string("Room ABC234 ready"))) << "before any media";

  size_t mark = r.log.size();
  r.receive(Json({{"type", "offer"}, {"roomId", "ABC234"}, {"sdp", kOffer}}).dump());
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionOpen", "peerAnswerOffer"}));
  EXPECT_EQ(r.last<protocol::PeerAnswerOffer>()->offer, kOffer);
  const std::string first = r.connection();

  mark = r.log.size();
  r.send(protocol::PeerLocalDescription{first, kAnswer});
  EXPECT_EQ(r.sentSince(mark), std::vector<Json>{Json({{"type", "answer"}, {"roomId", "ABC234"}, {"sdp", kAnswer}})});

  // A new offer replaces the connection.
  mark = r.log.size();
  r.receive(Json({{"type", "offer"}, {"sdp", kOffer}}).dump());
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionClose", "peerConnectionOpen", "peerAnswerOffer"}));
  EXPECT_EQ(r.all<protocol::PeerConnectionClose>(mark)[0].connectionId, first);
}

TEST(PeerRoom, MessagesTheRoomDoesNotReadChangeNothing) {
  const std::string ignored[] = {
      "not json",
      "[1,2]",
      R"("joined")",
      R"({"roomId":"ABC234"})",
      R"({"type":7})",
      R"({"type":"bogus"})",
      R"({"type":"offer"})",
      R"({"type":"offer","sdp":null})",
      R"({"type":"answer","sdp":{"type":"answer","sdp":"v=0"}})",  // no connection yet
      R"({"type":"ice","candidate":{"candidate":"c"}})",           // no connection yet
      R"({"type":"ice"})",
  };
  for (const auto& text : ignored) {
    Room r;
    r.enter(1);
    const auto before = r.status();
    const size_t mark = r.log.size();
    r.receive(text);
    EXPECT_TRUE(r.typesSince(mark).empty()) << text;
    EXPECT_EQ(r.status(), before) << text;
  }
  // With a connection, an answer or candidate without its field is still ignored.
  for (const std::string text : {R"({"type":"answer"})", R"({"type":"ice","candidate":null})"}) {
    Room r;
    r.enter(1);
    r.receive(R"({"type":"peer-joined"})");
    const size_t mark = r.log.size();
    r.receive(text);
    EXPECT_TRUE(r.typesSince(mark).empty()) << text;
  }
  // A local description of no known type is not sent.
  Room r;
  r.enter(1);
  r.receive(R"({"type":"peer-joined"})");
  const size_t mark = r.log.size();
  r.send(protocol::PeerLocalDescription{r.connection(), Json{{"type", "rollback"}}});
  r.send(protocol::PeerLocalDescription{r.connection(), "v=0"});
  EXPECT_TRUE(r.sentSince(mark).empty());
}

TEST(PeerRoom, ErrorsShowUntilTheNextJoinOrLeave) {
  struct Case {
    const char* name;
    std::function<void(Room&)> fail;
    std::string detail;
  };
  const Case cases[] = {
      {"socket failure", [](Room& r) { r.send(protocol::PeerSocketFailed{r.socket()}); },
       "Could not reach VPS signaling server. Check Settings -> VPS URL."},
      {"signalling error", [](Room& r) { r.receive(R"({"type":"error","message":"Room ABC234 is full."})"); },
       "Room ABC234 is full."},
      {"signalling error without a message", [](Room& r) { r.receive(R"({"type":"error"})"); }, "Signaling error"},
      {"signalling error with an empty message", [](Room& r) { r.receive(R"({"type":"error","message":""})"); },
       "Signaling error"},
  };
  for (const auto& c : cases) {
    Room r;
    r.join();
    r.open();
    c.fail(r);
    EXPECT_EQ(r.status(), std::pair(RoomStatus::Error, c.detail)) << c.name;
    r.send(protocol::PeerSocketClosed{r.socket()});
    EXPECT_EQ(r.status(), std::pair(RoomStatus::Error, c.detail)) << c.name << ": the close that follows";
    EXPECT_EQ(r.app.viewModel()["roomStatus"], "error");

    r.send(protocol::JoinRoom{});
    EXPECT_EQ(r.status().first, RoomStatus::Connecting) << c.name;
    r.send(protocol::LeaveRoom{});
    EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string())) << c.name;
  }
}

TEST(PeerRoom, LeavingClosesConnectionAndSocketAndSendsNothing) {
  Room r;
  r.enter(1);
  r.receive(R"({"type":"peer-joined"})");
  r.send(protocol::PeerRemoteTrack{r.connection(), MediaStreamInfo{"peer-1", 1, 1}});
  const std::string socket = r.socket(), connection = r.connection();
  const size_t mark = r.log.size();
  r.send(protocol::LeaveRoom{});
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionClose", "peerSocketClose"}));
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string()));
  EXPECT_EQ(r.remote(), std::nullopt);
  EXPECT_FALSE(r.app.peerLink().hasConnection());

  // The closed socket's last words are not heard.
  r.send(protocol::PeerSocketMessage{socket, R"({"type":"peer-joined"})"});
  r.send(protocol::PeerSocketFailed{socket});
  r.send(protocol::PeerSocketClosed{socket});
  r.send(protocol::PeerIceCandidate{connection, kCandidate});
  EXPECT_EQ(r.typesSince(mark).size(), 2u);
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string()));
}

TEST(PeerRoom, JoiningAgainLeavesTheOldRoomSilently) {
  Room r;
  r.enter(1);
  r.receive(R"({"type":"peer-joined"})");
  const std::string oldSocket = r.socket(), oldConnection = r.connection();
  size_t mark = r.log.size();
  r.join("second");
  EXPECT_EQ(r.typesSince(mark), (std::vector<std::string>{"peerConnectionClose", "peerSocketClose", "peerSocketOpen"}));
  EXPECT_NE(r.socket(), oldSocket);
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Connecting, std::string("Connecting to ws://127.0.0.1:8787/ws")));

  // The old socket closing is not reported as "disconnected", and its messages go nowhere.
  mark = r.log.size();
  r.send(protocol::PeerSocketClosed{oldSocket});
  r.send(protocol::PeerSocketMessage{oldSocket, R"({"type":"joined","peerCount":1})"});
  r.send(protocol::PeerLocalDescription{oldConnection, kOffer});
  EXPECT_EQ(r.status().first, RoomStatus::Connecting);
  EXPECT_TRUE(r.typesSince(mark).empty());

  r.open();
  EXPECT_EQ(r.sentSince(mark), std::vector<Json>{Json({{"type", "join"}, {"roomId", "SECOND"}})});
}

TEST(PeerRoom, TheLiveOutputGoesToTheRunningConnectionWithoutRenegotiating) {
  Room r;
  r.goLive();
  r.enter(1);
  r.receive(R"({"type":"peer-joined"})");
  EXPECT_EQ(r.last<protocol::PeerConnectionOpen>()->streamId, r.outputOf("cam-1")) << "the camera until the output is there";

  size_t mark = r.log.size();
  r.demoOutput();
  const auto replaced = r.all<protocol::PeerReplaceStream>(mark);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].connectionId, r.connection());
  EXPECT_EQ(replaced[0].streamId, r.outputOf("demo-out"));

  // Stopping keeps the room and sends nothing to the peer; the next Go Live's output is pushed.
  mark = r.log.size();
  r.send(protocol::ToggleLive{});
  const auto types = r.typesSince(mark);
  for (const char* type : {"peerSocketClose", "peerConnectionClose", "peerReplaceStream", "peerCreateOffer"})
    EXPECT_EQ(std::count(types.begin(), types.end(), type), 0) << type;
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Waiting, std::string("Room ABC234 ready")));
  r.goLive();
  mark = r.log.size();
  r.demoOutput();
  EXPECT_EQ(r.all<protocol::PeerReplaceStream>(mark).size(), 1u);
  EXPECT_TRUE(r.all<protocol::PeerCreateOffer>(mark).empty());
}

TEST(PeerRoom, AnOutputWithoutAConnectionIsSentByTheNextOne) {
  Room r;
  r.enter(1);
  r.goLive();
  const size_t mark = r.log.size();
  r.demoOutput();
  EXPECT_TRUE(r.all<protocol::PeerReplaceStream>(mark).empty());
  r.receive(R"({"type":"peer-joined"})");
  EXPECT_EQ(r.last<protocol::PeerConnectionOpen>()->streamId, r.outputOf("demo-out"));
}

TEST(PeerRoom, JoiningWhileLiveSendsTheLiveOutput) {
  Room r;
  r.goLive();
  r.demoOutput();
  r.enter(2);
  r.receive(Json({{"type", "offer"}, {"sdp", kOffer}}).dump());
  EXPECT_EQ(r.last<protocol::PeerConnectionOpen>()->streamId, r.outputOf("demo-out"));
}

TEST(PeerRoom, SigningOutLeavesTheRoom) {
  Room r;
  r.enter(1);
  r.receive(R"({"type":"peer-joined"})");
  r.send(protocol::PeerRemoteTrack{r.connection(), MediaStreamInfo{"peer-1", 1, 1}});
  const size_t mark = r.log.size();
  r.run(r.app.endBackendSession());
  const auto types = r.typesSince(mark);
  EXPECT_EQ(std::count(types.begin(), types.end(), "peerConnectionClose"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "peerSocketClose"), 1);
  EXPECT_EQ(r.status(), std::pair(RoomStatus::Disconnected, std::string()));
  EXPECT_EQ(r.remote(), std::nullopt);
}

}  // namespace
}  // namespace brivana
