// Vendors that are slow or silent cannot hang the server: every step of a vendor call ends at a
// deadline, vendor calls wait on threads of their own, and stopping ends the calls in flight. The fal
// proxy passes an answer on as it arrives.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "encoding.h"
#include "loopback_client.h"
#include "proxy_target.h"
#include "raw_connection.h"
#include "slow_vendor.h"
#include "speech.h"
#include "vendor_http.h"

extern char** environ;

using namespace brivana;
using namespace std::chrono_literals;
using loopback::errorOf;
using loopback::LocalServer;
using loopback::postJson;
using loopback::rawConnect;
using loopback::requestHead;
using loopback::SlowVendor;
using nlohmann::json;

namespace {

// A listener whose queue is full and never accepted from: the kernel ignores further connection
// attempts, as with a host that drops them.
struct FullListener {
  FullListener() : fd(loopback::loopbackListener(0, port)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(filler);
    }
    std::this_thread::sleep_for(100ms);  // the queue fills with the handshakes that complete
  }
  ~FullListener() {
    for (int f : fillers) ::close(f);
    ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::uint16_t port = 0;
  int fd;
  std::vector<int> fillers;
};

// Sends `bytes` on a connection of its own, left open: a studio waiting for its answer.
int sendAndWait(std::uint16_t port, const std::string& bytes) {
  const int fd = rawConnect(port);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  return fd;
}

std::string decartTokenRequest(const std::string& token) {
  return requestHead("POST", "/api/decart/token", 2,
                     {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}) +
         "{}";
}

// Reads from `fd` until `part` has arrived; everything read so far.
std::string readUntil(int fd, const std::string& part, std::string got = "") {
  char buffer[4096];
  while (got.find(part) == std::string::npos) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, std::size_t(n));
  }
  return got;
}

// The body of a chunked answer, its chunks joined.
std::string unchunked(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const auto line = body.find("\r\n");
    const auto size = std::stoul(std::string(body.substr(0, line)), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line + 2, size);
    body.remove_prefix(line + 2 + size + 2);
  }
  return out;
}

}  // namespace

TEST(VendorDeadlines, EachStepOfACallEndsAtItsOwnDeadline) {
  SlowVendor silent(SlowVendor::Kind::silent);
  FullListener unreachable;
  const struct {
    std::string url;
    std::chrono::seconds timeout;
    const char* error;
  } cases[] = {
      {unreachable.url(), 30s, "connecting: timed out"},
      {silent.tlsUrl(), 30s, "the TLS handshake: timed out"},
      {silent.url(), 1s, "reading the answer: timed out"},
  };
  for (const auto& c : cases) {
    server::VendorCall call;
    call.baseUrl = c.url;
    call.target = "/v1/client/tokens";
    call.contentType = "application/json";
    call.body = "{}";
    call.timeout = c.timeout;
    call.connectTimeout = 300ms;
    const auto reply = server::callVendor(call);
    EXPECT_EQ(reply.status, 0) << c.url;
    EXPECT_EQ(reply.error, c.error) << c.url;
  }
}

TEST(VendorDeadlines, ARaisedScopeEndsTheCallsOnItsThread) {
  SlowVendor silent(SlowVendor::Kind::silent);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread raise([&] {
    silent.connectionsWithin(1, 5s);
    flag->store(true);
  });
  server::VendorReply reply;
  {
    server::CancelScope scope(flag);
    server::VendorCall call;
    call.baseUrl = silent.tlsUrl();
    call.target = "/";
    reply = server::callVendor(call);  // a minute of deadline, ended by the scope
  }
  raise.join();
  EXPECT_TRUE(reply.cancelled);
  EXPECT_EQ(reply.status, 0);
}

TEST(VendorPool, CallsWaitingOnAVendorDoNotHoldUpOtherRequests) {
  SlowVendor late(SlowVendor::Kind::late, 10s, {R"({"apiKey":"ek_late","expiresAt":"2027-01-04T12:00:00Z"})"});
  LocalServer server([&](server::ServerConfig& c) {
    c.vendorKeys = {{"decart", "dk-secret-key"}};
    c.vendorBaseUrls["decart"] = late.url();
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  constexpr int kCalls = 8;  // four times the API threads of this server
  std::atomic<int> minted{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&] {
      const auto r = postJson(server.port(), "/api/decart/token", json::object(), token);
      minted += r.status == 200 && r.json.value("apiKey", "") == "ek_late";
    });
  EXPECT_TRUE(late.connectionsWithin(kCalls, 5s)) << "vendor calls waited for each other";
  EXPECT_EQ(loopback::get(server.port(), "/api/auth/session", token).status, 200);
  EXPECT_EQ(loopback::get(server.port(), "/health").status, 200);
  EXPECT_EQ(late.answered(), 0u) << "the other requests were answered only after the vendor";
  late.release();
  for (auto& t : calls) t.join();
  EXPECT_EQ(minted.load(), kCalls);
}

TEST(VendorPool, BeyondItsThreadsAndQueueACallIsTurnedAwayWithRetryAfter) {
  SlowVendor silent(SlowVendor::Kind::silent);
  LocalServer server([&](server::ServerConfig& c) {
    c.vendorKeys = {{"decart", "dk-secret-key"}};
    c.vendorBaseUrls["decart"] = silent.url();
    c.vendorThreads = 1;
    c.vendorQueue = 1;
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const int running = sendAndWait(server.port(), decartTokenRequest(token));
  ASSERT_TRUE(silent.connectionsWithin(1, 5s));
  const int waiting = sendAndWait(server.port(), decartTokenRequest(token));
  std::this_thread::sleep_for(500ms);  // read and queued

  const auto refused = postJson(server.port(), "/api/decart/token", json::object(), token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "5");
  EXPECT_NE(errorOf(refused).find("try again"), std::string::npos) << errorOf(refused);
  EXPECT_EQ(loopback::get(server.port(), "/api/auth/session", token).status, 200);
  ::close(running);
  ::close(waiting);
}

TEST(VendorPool, UploadSlotsAreFreeOnceTheBodiesAreIn) {
  SlowVendor silent(SlowVendor::Kind::silent);
  LocalServer server([&](server::ServerConfig& c) {
    c.vendorKeys = {{"elevenlabs", "el-secret-key"}};
    c.vendorBaseUrls["elevenlabs"] = silent.url();
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const std::string wav = server::encodeWav(std::vector<std::int16_t>(2400, 1000), 24000);
  const std::string clip = json{{"name", "mine"}, {"audioBase64", server::base64Encode(wav.data(), wav.size())}}.dump();
  // Four voice clips, each cloned by a vendor that never answers: as many as may upload at once.
  std::vector<int> cloning;
  for (int i = 0; i < 4; ++i)
    cloning.push_back(sendAndWait(server.port(), requestHead("POST", "/api/voices/register", clip.size(),
                                                              {{"Authorization", "Bearer " + token},
                                                               {"Content-Type", "application/json"}}) +
                                                      clip));
  ASSERT_TRUE(silent.connectionsWithin(4, 5s));

  const auto preview = postJson(server.port(), "/api/talking-video/generate",
                                {{"imageDataUrl", "data:image/png;base64,iVBORw0KGgo="},
                                 {"scriptText", "Hello there."},
                                 {"modelId", "fal-ai/bytedance/omnihuman/v1.5"},
                                 {"aspectRatio", "16:9"},
                                 {"durationSec", 5}},
                                token);
  EXPECT_EQ(preview.status, 200) << preview.body;
  for (int fd : cloning) ::close(fd);
}

TEST(ServerStop, SigtermEndsTheServerWhileVendorCallsHang) {
  SlowVendor silent(SlowVendor::Kind::silent);
  const auto dir = std::filesystem::temp_directory_path() / ("brivana-stop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto config = dir / "config.json";
  std::ofstream(config) << json{{"vendorKeys", {{"decart", "dk-secret-key"}}},
                                {"vendorBaseUrls", {{"decart", silent.tlsUrl()}}}}
                               .dump();
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  const std::string data = (dir / "data").string(), configPath = config.string();
  const char* argv[] = {BRIVANA_SERVER_BINARY, "--port", "0", "--data", data.c_str(), "--config", configPath.c_str(),
                        nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BRIVANA_SERVER_BINARY, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  std::string log;
  std::smatch listening;
  const std::regex address("listening on http://127\\.0\\.0\\.1:(\\d+)");
  char buffer[512];
  while (!std::regex_search(log, listening, address)) {
    const auto n = ::read(err[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << log;
    log.append(buffer, std::size_t(n));
  }
  const auto port = std::uint16_t(std::stoi(listening[1]));
  const auto token = loopback::signUp(port, "ada@example.org");
  constexpr int kCalls = 6;  // more than the API's threads
  std::vector<int> waiting;
  for (int i = 0; i < kCalls; ++i) waiting.push_back(sendAndWait(port, decartTokenRequest(token)));
  ASSERT_TRUE(silent.connectionsWithin(kCalls, 5s));

  const auto start = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < 10s)
    std::this_thread::sleep_for(20ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  reaper.reaped = WIFEXITED(status);
  EXPECT_TRUE(WIFEXITED(status)) << "still running " << took.count() << " ms after SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(took, 5s) << "a stop lets answers in flight take two seconds, no more";
  for (int fd : waiting) ::close(fd);
  ::close(err[0]);
  std::filesystem::remove_all(dir);
}

TEST(FalProxyStream, AnAnswerInPartsPassesOnAsItArrives) {
  const std::vector<std::string> parts = {R"({"session_id":"s-1",)", R"("sdp":"v=0 answer",)", R"("type":"answer"})"};
  SlowVendor bridge(SlowVendor::Kind::inParts, 100ms, parts);
  LocalServer server([&](server::ServerConfig& c) {
    c.vendorKeys = {{"fal", "fal-secret-key"}};
    c.falProxyHosts = {bridge.url()};
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const std::string offer = R"({"app_id":"decart/lucy","sdp":"v=0 offer","type":"offer"})";
  const int fd = sendAndWait(server.port(), requestHead("POST", "/api/fal/proxy", offer.size(),
                                                        {{"Authorization", "Bearer " + token},
                                                         {"x-fal-target-url", bridge.url() + "/session"},
                                                         {"Content-Type", "application/json"}}) +
                                                offer);
  std::string got = readUntil(fd, parts[0]);
  EXPECT_NE(got.find(parts[0]), std::string::npos);
  EXPECT_FALSE(bridge.lastPartSent()) << "the proxy held the answer back until the vendor had sent all of it";
  bridge.release();
  got = readUntil(fd, "\r\n0\r\n\r\n", got);
  const auto headEnd = got.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << got;
  const std::string head = got.substr(0, headEnd);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << head;
  EXPECT_EQ(unchunked(std::string_view(got).substr(headEnd + 4)), parts[0] + parts[1] + parts[2]);

  // The connection carries on with the next request.
  const std::string next = requestHead("GET", "/health", 0);
  ASSERT_EQ(::send(fd, next.data(), next.size(), 0), ssize_t(next.size()));
  EXPECT_EQ(readUntil(fd, "\"ok\":true").rfind("HTTP/1.1 200", 0), 0u);
  ::close(fd);
}

TEST(FalProxyStream, AnAnswerTheVendorCutsOffReachesTheClientCutOff) {
  auto bridge = std::make_unique<SlowVendor>(SlowVendor::Kind::inParts, 100ms,
                                             std::vector<std::string>{R"({"session_id":)", R"("s-1"})"});
  LocalServer server([&](server::ServerConfig& c) {
    c.vendorKeys = {{"fal", "fal-secret-key"}};
    c.falProxyHosts = {bridge->url()};
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const int fd = sendAndWait(server.port(), requestHead("POST", "/api/fal/proxy", 2,
                                                        {{"Authorization", "Bearer " + token},
                                                         {"x-fal-target-url", bridge->url() + "/session"},
                                                         {"Content-Type", "application/json"}}) +
                                                "{}");
  std::string got = readUntil(fd, R"({"session_id":)");
  bridge.reset();  // gone before the rest
  got = readUntil(fd, "never sent", got);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  EXPECT_EQ(got.find("\r\n0\r\n\r\n"), std::string::npos) << "a cut-off answer must not end as a whole one";
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection is closed after it";
  ::close(fd);
}

TEST(FalProxyStream, FalsLiveVideoBridgeIsAllowedByDefault) {
  const auto check = server::checkProxyTarget("https://wma.fal.run/session", server::ServerConfig{}.falProxyHosts);
  ASSERT_TRUE(check.target) << check.error;
  EXPECT_EQ(check.target->origin, "https://wma.fal.run");
}

TEST(LoadConfig, PoolSizesAndTheRoomJoinLimitAreReadWithinTheirRanges) {
  server::ServerConfig config;
  EXPECT_EQ(server::applyConfigText(config, R"({"vendorThreads": 4, "vendorQueue": 0, "roomJoinBurst": 5,
                                                "roomJoinsPerMinute": 2})"),
            "");
  EXPECT_EQ(config.vendorThreads, 4u);
  EXPECT_EQ(config.vendorQueue, 0u);
  EXPECT_EQ(config.roomJoinBurst, 5u);
  EXPECT_EQ(config.roomJoinsPerMinute, 2u);
  for (const char* bad : {R"({"vendorThreads": 0})", R"({"vendorThreads": 1000})", R"({"vendorQueue": -1})",
                          R"({"roomJoinBurst": 0})", R"({"roomJoinsPerMinute": 0})"})
    EXPECT_NE(server::applyConfigText(config, bad), "") << bad;
}
