// Peer signalling with real WebSocket clients on loopback.
#include <gtest/gtest.h>

#include "loopback_client.h"

using namespace brivana;
using loopback::LocalServer;
using loopback::WsClient;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

json joinMessage(const std::string& room) { return {{"type", "join"}, {"roomId", room}}; }

// Joins and returns the "joined" answer.
json join(WsClient& client, const std::string& room) {
  client.sendJson(joinMessage(room));
  auto reply = client.receiveJson();
  EXPECT_TRUE(reply) << "no answer to join " << room;
  return reply.value_or(json());
}

// Nothing arrives within a short wait.
void expectSilence(WsClient& client) {
  auto extra = client.receive(150ms);
  EXPECT_FALSE(extra) << *extra;
}

class SignallingTest : public ::testing::Test {
 protected:
  std::unique_ptr<LocalServer> server = std::make_unique<LocalServer>();
  std::uint16_t port = server->port();
};

}  // namespace

TEST_F(SignallingTest, TwoMembersMeetUnderTheNormalisedCodeAndAThirdIsRefused) {
  WsClient first(port, "brivana://studio"), second(port), third(port);
  ASSERT_TRUE(first.connected() && second.connected() && third.connected());

  const json a = join(first, "  k7wq2m ");
  EXPECT_EQ(a, json({{"type", "joined"}, {"roomId", "K7WQ2M"}, {"peerCount", 1}}));

  const json b = join(second, "K7WQ2M");
  EXPECT_EQ(b["type"], "joined");
  EXPECT_EQ(b["peerCount"], 2);
  auto told = first.receiveJson();
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["type"], "peer-joined");

  const json c = join(third, "k7wq2m");
  EXPECT_EQ(c["type"], "error");
  EXPECT_NE(c["message"].get<std::string>().find("full"), std::string::npos);
  expectSilence(first);
  expectSilence(second);
}

TEST_F(SignallingTest, OffersAnswersAndCandidatesStayInsideTheirRoom) {
  WsClient a(port), b(port), c(port), d(port);
  join(a, "RMWK22");
  join(b, "RMWK22");
  a.receive();  // peer-joined
  join(c, "RMWK33");
  join(d, "RMWK33");
  c.receive();

  const json sdp = {{"type", "offer"}, {"sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}};
  a.sendJson({{"type", "offer"}, {"roomId", "RMWK22"}, {"sdp", sdp}});
  auto offer = b.receiveJson();
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["type"], "offer");
  EXPECT_EQ((*offer)["sdp"], sdp);

  b.sendJson({{"type", "answer"}, {"roomId", "RMWK22"}, {"sdp", {{"type", "answer"}, {"sdp", "v=0"}}}});
  auto answer = a.receiveJson();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "answer");

  const json candidate = {{"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host"},
                          {"sdpMid", "0"}, {"sdpMLineIndex", 0}, {"usernameFragment", "abcd"}};
  // Naming another room does not reach it: the relay goes to the sender's own room.
  a.sendJson({{"type", "ice"}, {"roomId", "RMWK33"}, {"candidate", candidate}});
  auto ice = b.receiveJson();
  ASSERT_TRUE(ice);
  EXPECT_EQ((*ice)["candidate"], candidate);
  expectSilence(c);
  expectSilence(d);
  expectSilence(a);  // never echoed to the sender
}

TEST_F(SignallingTest, TheRemainingMemberHearsPeerLeftAndTheRoomTakesANewcomer) {
  WsClient a(port);
  join(a, "ABCD");
  {
    WsClient b(port);
    join(b, "ABCD");
    a.receive();  // peer-joined
    b.close();    // the socket just goes away
  }
  auto left = a.receiveJson();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["type"], "peer-left");

  WsClient c(port);
  EXPECT_EQ(join(c, "abcd")["peerCount"], 2);
  auto joined = a.receiveJson();
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["type"], "peer-joined");
}

TEST_F(SignallingTest, MalformedMessagesAreIgnoredAndBadRequestsGetAnError) {
  WsClient a(port), b(port);
  join(a, "QWER");
  join(b, "QWER");
  a.receive();

  for (const char* junk : {"not json", "[1,2]", "{\"roomId\":\"QWER\"}", "{\"type\":\"dance\"}", "{\"type\":\"offer\"}",
                           "{\"type\":\"ice\",\"candidate\":null}", "{\"type\":7}"})
    a.send(junk);
  expectSilence(a);
  expectSilence(b);
  EXPECT_FALSE(a.closed());

  const std::pair<json, std::string> bad[] = {
      {joinMessage("ROOM 01"), "Invalid room code"},
      {joinMessage("THIRTEENCHARS"), "Invalid room code"},
      {json{{"type", "join"}}, "Invalid room code"},
  };
  WsClient loner(port);
  for (const auto& [message, text] : bad) {
    loner.sendJson(message);
    auto reply = loner.receiveJson();
    ASSERT_TRUE(reply) << message.dump();
    EXPECT_EQ((*reply)["type"], "error");
    EXPECT_NE((*reply)["message"].get<std::string>().find(text), std::string::npos) << message.dump();
  }
  loner.sendJson({{"type", "offer"}, {"sdp", {{"type", "offer"}}}});
  auto notJoined = loner.receiveJson();
  ASSERT_TRUE(notJoined);
  EXPECT_EQ((*notJoined)["type"], "error");
}

TEST_F(SignallingTest, OversizedMessagesCloseTheSocket) {
  WsClient a(port);
  join(a, "BIGS");
  a.sendJson({{"type", "offer"}, {"sdp", std::string(70 * 1024, 'x')}});
  EXPECT_TRUE(a.closed(2000ms));
}

TEST_F(SignallingTest, ForeignOriginsCannotOpenASocket) {
  WsClient foreign(port, "https://evil.test");
  EXPECT_FALSE(foreign.connected());
  WsClient local(port, "http://localhost:5173");
  EXPECT_TRUE(local.connected());
}

TEST_F(SignallingTest, StoppingTheServerClosesOpenSockets) {
  WsClient a(port);
  join(a, "HALT");
  server.reset();
  EXPECT_TRUE(a.closed(2000ms));
}

TEST(SignallingFlood, ASocketThatFloodsIsClosed) {
  LocalServer server([](server::ServerConfig& c) {
    c.wsMessageBurst = 5;
    c.wsMessagesPerSecond = 1;
  });
  WsClient calm(server.port()), flood(server.port());
  join(calm, "CALM");
  for (int i = 0; i < 3; ++i) calm.send("{}");
  for (int i = 0; i < 20; ++i) flood.send("{}");
  EXPECT_TRUE(flood.closed(2000ms));
  EXPECT_FALSE(calm.closed(100ms));
}

TEST(SignallingLimits, ASocketThatNeverJoinsIsClosedAndFewMayWaitPerAddress) {
  LocalServer server([](server::ServerConfig& c) {
    c.joinTimeout = 300ms;
    c.maxUnjoinedSocketsPerAddress = 2;
  });
  WsClient member(server.port(), "", "127.0.0.3");
  join(member, "STAY");
  WsClient idle(server.port(), "", "127.0.0.3"), idle2(server.port(), "", "127.0.0.3");
  ASSERT_TRUE(idle.connected() && idle2.connected());
  WsClient third(server.port(), "", "127.0.0.3");
  EXPECT_FALSE(third.connected());                        // two already wait to join
  EXPECT_TRUE(WsClient(server.port()).connected());        // another address is not affected

  EXPECT_TRUE(idle.closed(3000ms));
  EXPECT_TRUE(idle2.closed(1000ms));
  EXPECT_FALSE(member.closed(100ms));                      // a member of a room stays
  WsClient later(server.port(), "", "127.0.0.3");          // the waiting slots are free again
  EXPECT_TRUE(later.connected());
}
