// Peer signalling with real WebSocket clients on loopback.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_client.h"
#include "peer/room_code.h"

using namespace brivana;
using loopback::LocalServer;
using loopback::WsClient;
using server::SignallingHub;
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

TEST(SignallingKeepAlive, AQuietClientThatAnswersPingsStaysAndOneThatAnswersNothingIsDropped) {
  LocalServer server([](server::ServerConfig& c) { c.wsIdleTimeout = 600ms; });
  WsClient answering(server.port()), silent(server.port());
  join(answering, "PING");
  join(silent, "PING");
  answering.receive();  // peer-joined
  // Neither sends a message. Only the answering one reads, and so answers the server's pings; the silent
  // one's socket stays open on its side, as a half-open one would look to the server.
  EXPECT_FALSE(answering.closed(2000ms));
  auto left = answering.receiveJson();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["type"], "peer-left");
  EXPECT_TRUE(silent.closed(1000ms));
}

namespace {

// More IO threads than the default, no message budget and room for many waiting sockets, so rooms relay
// at once on different threads.
std::unique_ptr<LocalServer> threadedServer(const std::function<void(server::ServerConfig&)>& adjust = {}) {
  return std::make_unique<LocalServer>([&](server::ServerConfig& c) {
    c.ioThreads = 4;
    c.wsMessagesPerSecond = 1e6;
    c.wsMessageBurst = 1e6;
    c.maxUnjoinedSocketsPerAddress = 100;
    c.roomJoinBurst = 1000;  // every client here joins from the same address
    if (adjust) adjust(c);
  });
}

json candidateFrom(const std::string& sender, int seq) {
  return {{"type", "ice"}, {"candidate", {{"candidate", sender + " " + std::to_string(seq)}}}};
}

}  // namespace

TEST(SignallingThreads, BothMembersGetEveryMessageInOrderWhileOtherRoomsRelayAtOnce) {
  auto server = threadedServer();
  constexpr int kRooms = 8, kMessages = 150;
  std::vector<std::string> faults(kRooms);
  std::vector<std::thread> rooms;
  for (int r = 0; r < kRooms; ++r) {
    rooms.emplace_back([&, r] {
      const std::string room = "SEQ" + std::string(1, peer::kRoomCodeAlphabet[std::size_t(r)]);
      WsClient a(server->port()), b(server->port());
      a.sendJson(joinMessage(room));
      a.receive();
      b.sendJson(joinMessage(room));
      b.receive();
      a.receive();  // peer-joined
      // Both ends send at once, a batch at a time: a client that stops reading for long is rightly dropped.
      constexpr int kBatch = 10;
      for (int batch = 0; batch < kMessages && faults[std::size_t(r)].empty(); batch += kBatch) {
        for (int i = batch; i < batch + kBatch; ++i) {
          a.sendJson(candidateFrom(room + "a", i));
          b.sendJson(candidateFrom(room + "b", i));
        }
        for (auto [client, from] : {std::pair{&a, room + "b"}, std::pair{&b, room + "a"}}) {
          for (int i = batch; i < batch + kBatch && faults[std::size_t(r)].empty(); ++i) {
            const auto got = client->receiveJson(5000ms);
            const auto expected = candidateFrom(from, i)["candidate"];
            if (!got || (*got)["candidate"] != expected || (*got)["roomId"] != room)
              faults[std::size_t(r)] = "expected " + expected.dump() + ", got " + (got ? got->dump() : "nothing");
          }
        }
      }
    });
  }
  for (auto& t : rooms) t.join();
  for (int r = 0; r < kRooms; ++r) EXPECT_EQ(faults[std::size_t(r)], "") << "room " << r;
}

TEST(SignallingThreads, RacingJoinsFillEachRoomWithExactlyTwoWhoHearOnlyEachOther) {
  auto server = threadedServer();
  constexpr int kRooms = 6, kContenders = 5;
  std::vector<std::unique_ptr<WsClient>> clients(kRooms * kContenders);
  std::vector<json> replies(clients.size());
  for (auto& c : clients) c = std::make_unique<WsClient>(server->port());
  std::latch start(std::ptrdiff_t(clients.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      clients[i]->sendJson(joinMessage("RACE" + std::string(1, peer::kRoomCodeAlphabet[i / kContenders])));
      replies[i] = clients[i]->receiveJson().value_or(json());
    });
  }
  for (auto& t : threads) t.join();

  for (int r = 0; r < kRooms; ++r) {
    WsClient* first = nullptr;
    WsClient* second = nullptr;
    int refused = 0;
    for (int k = 0; k < kContenders; ++k) {
      const std::size_t i = std::size_t(r * kContenders + k);
      const json& reply = replies[i];
      ASSERT_TRUE(reply.is_object()) << "no answer to a join";
      if (reply["type"] == "joined" && reply["peerCount"] == 1) {
        EXPECT_EQ(first, nullptr) << "room " << r << " has two first members";
        first = clients[i].get();
      } else if (reply["type"] == "joined" && reply["peerCount"] == 2) {
        EXPECT_EQ(second, nullptr) << "room " << r << " has two second members";
        second = clients[i].get();
      } else {
        EXPECT_EQ(reply["type"], "error") << reply.dump();
        ++refused;
      }
    }
    ASSERT_TRUE(first && second) << "room " << r;
    EXPECT_EQ(refused, kContenders - 2);
    auto told = first->receiveJson();
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["type"], "peer-joined");
    first->sendJson(candidateFrom("first", r));
    auto relayed = second->receiveJson();
    ASSERT_TRUE(relayed);
    EXPECT_EQ((*relayed)["candidate"], candidateFrom("first", r)["candidate"]);
  }
  // Nobody else heard anything: not the refused, not the members of other rooms.
  for (auto& c : clients) expectSilence(*c);
}

TEST(SignallingThreads, SocketsRacingToWaitFromOneAddressGetOnlyItsSlots) {
  auto server = threadedServer([](server::ServerConfig& c) { c.maxUnjoinedSocketsPerAddress = 3; });
  constexpr int kSockets = 12;
  std::vector<std::unique_ptr<WsClient>> clients(kSockets);
  std::latch start(kSockets);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSockets; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      clients[std::size_t(i)] = std::make_unique<WsClient>(server->port(), "", "127.0.0.7");
    });
  for (auto& t : threads) t.join();
  int connected = 0;
  for (auto& c : clients) connected += c->connected();
  EXPECT_EQ(connected, 3);
}

TEST(SignallingLimits, AnAddressJoinsOnlySoManyRoomsAMinute) {
  LocalServer server([](server::ServerConfig& c) {
    c.roomJoinBurst = 3;
    c.roomJoinsPerMinute = 1;
  });
  WsClient sweeper(server.port(), "", "127.0.0.4");
  for (const char* room : {"SWP2", "SWP3", "SWP4"}) EXPECT_EQ(join(sweeper, room)["type"], "joined") << room;
  sweeper.sendJson(joinMessage("SWP5"));
  const auto refused = sweeper.receiveJson();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"], "error");
  // The next join is a minute away (a second less when the machine is slow).
  const std::string message = (*refused)["message"], asked = "Too many rooms joined from your address. Try again in ";
  EXPECT_TRUE(message == asked + "60 s." || message == asked + "59 s.") << message;
  // A fresh socket from the same address fares no better; the refused one stays in its room.
  WsClient again(server.port(), "", "127.0.0.4");
  again.sendJson(joinMessage("SWP6"));
  EXPECT_EQ(again.receiveJson().value_or(json())["type"], "error");
  EXPECT_FALSE(sweeper.closed(100ms));

  // Another address is not affected, and the room the sweeper missed is untouched.
  WsClient other(server.port(), "", "127.0.0.5");
  EXPECT_EQ(join(other, "SWP5"), json({{"type", "joined"}, {"roomId", "SWP5"}, {"peerCount", 1}}));
}
