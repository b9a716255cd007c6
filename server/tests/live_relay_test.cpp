// The live engines' relays (Decart, Simli, fal) against a loopback fake of each vendor: what the
// vendor is sent, what the studio gets back, and what is refused before any vendor is asked.
#include <gtest/gtest.h>

#include "fake_vendor.h"
#include "loopback_client.h"
#include "proxy_target.h"

using namespace brivana;
using loopback::errorOf;
using loopback::LocalServer;
using loopback::leaveOnceTheVendorIsAsked;
using loopback::LoopbackVendor;
using loopback::postJson;
using loopback::request;
using loopback::requestHead;
using nlohmann::json;

namespace {

const char* const kKeys[] = {"dk-secret-key", "sm-secret-key", "fal-secret-key"};
constexpr const char* kPicture = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";

void expectNoKey(const loopback::HttpReply& r) {
  for (const char* key : kKeys) EXPECT_EQ(r.body.find(key), std::string::npos) << "a vendor key in: " << r.body;
}

struct LiveRelayTest : ::testing::Test {
  LoopbackVendor vendor;
  std::unique_ptr<LocalServer> server = serverFor(vendor.url());
  std::string token = loopback::signUp(server->port(), "ada@example.org");

  static std::unique_ptr<LocalServer> serverFor(const std::string& base) {
    return std::make_unique<LocalServer>([base](server::ServerConfig& c) {
      c.vendorKeys = {{"decart", kKeys[0]}, {"simli", kKeys[1]}, {"fal", kKeys[2]}};
      for (const char* name : {"decart", "simli", "fal", "falRest"}) c.vendorBaseUrls[name] = base;
      c.falProxyHosts = {base, "fal.ai", "fal.run"};
    });
  }
  loopback::HttpReply proxy(const std::string& method, const std::string& target, const std::string& body = "",
                            loopback::Headers extra = {}) {
    extra["Authorization"] = "Bearer " + token;
    if (!target.empty()) extra["x-fal-target-url"] = target;
    return request(server->port(), method, "/api/fal/proxy", body, extra);
  }
};

TEST_F(LiveRelayTest, DecartTokenIsAClientKeyMintedWithTheServersKey) {
  vendor.reply("/v1/client/tokens", {200, "application/json",
                                     R"({"apiKey":"ek_short_lived","expiresAt":"2026-12-30T12:10:00Z","permissions":{}})"});
  auto r = postJson(server->port(), "/api/decart/token", {{"model", "lucy-2.6"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (json{{"apiKey", "ek_short_lived"}, {"expiresAt", "2026-12-30T12:10:00Z"}}));
  expectNoKey(r);
  auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/client/tokens");
  EXPECT_EQ(seen[0].header("x-api-key"), kKeys[0]);
  EXPECT_EQ(seen[0].header("authorization"), "") << "the studio's bearer token stays with the server";
  // The key outlives a session (the kit reconnects with it) and opens only the model being connected.
  EXPECT_EQ(json::parse(seen[0].body), (json{{"expiresIn", 3600}, {"allowedModels", {"lucy-2.6"}}}));

  // A studio that names no model gets a key for any; what is not a model id is refused here.
  r = request(server->port(), "POST", "/api/decart/token", "", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(r.status, 200) << r.body;
  seen = vendor.seen();
  EXPECT_EQ(json::parse(seen.back().body), (json{{"expiresIn", 3600}}));
  for (const json& body : {json{{"model", "lucy/../x"}}, json{{"model", "a b"}}, json{{"model", 7}}, json::array()}) {
    r = postJson(server->port(), "/api/decart/token", body, token);
    EXPECT_EQ(r.status, 400) << body;
  }
  EXPECT_EQ(vendor.seen().size(), 2u);
}

TEST_F(LiveRelayTest, SimliTokenCarriesTheFaceAndSimlisIceServers) {
  vendor.reply("/compose/token", {200, "application/json", R"({"session_token":"simli-session-1"})"});
  vendor.reply("/compose/ice", {200, "application/json",
                                R"([{"urls":"turn:turn.simli.test:3478","username":"u","credential":"c"}])"});
  auto r = postJson(server->port(), "/api/simli/token", json::object(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["sessionToken"], "simli-session-1");
  EXPECT_EQ(r.json["iceServers"][0]["urls"], "turn:turn.simli.test:3478");
  expectNoKey(r);
  auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/compose/token");
  EXPECT_EQ(seen[0].header("x-simli-api-key"), kKeys[1]);
  const auto sent = json::parse(seen[0].body);
  EXPECT_EQ(sent["faceId"], server::ServerConfig().simliFaceId) << "no face named: the configured stock face";
  EXPECT_EQ(sent["handleSilence"], true);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/compose/ice");
  EXPECT_EQ(seen[1].header("x-simli-api-key"), kKeys[1]);

  // A face the studio names is used; ICE servers Simli cannot give leave the field out.
  vendor.reply("/compose/ice", {500, "text/plain", "down"});
  r = postJson(server->port(), "/api/simli/token", {{"faceId", "face-42"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.json.contains("iceServers"));
  EXPECT_EQ(json::parse(vendor.seen()[2].body)["faceId"], "face-42");
}

TEST_F(LiveRelayTest, FalRealtimeTokenIsScopedToTheAppTheClientNames) {
  vendor.reply("/tokens/", {201, "application/json", R"("fal-temporary-token")"});
  auto r = postJson(server->port(), "/api/fal/realtime-token", {{"app", "fal-ai/flux-2/klein/realtime"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (json{{"token", "fal-temporary-token"}}));
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/tokens/");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Key ") + kKeys[2]);
  EXPECT_EQ(json::parse(seen[0].body), (json{{"allowed_apps", {"flux-2"}}, {"token_expiration", 120}}));

  for (const char* app : {"", "../../admin", "/alias", "owner/", "a b"}) {
    auto refused = postJson(server->port(), "/api/fal/realtime-token", {{"app", app}}, token);
    EXPECT_EQ(refused.status, 400) << app;
    EXPECT_NE(errorOf(refused).find("\"app\""), std::string::npos) << errorOf(refused);
  }
  EXPECT_EQ(vendor.seen().size(), 1u);
}

TEST_F(LiveRelayTest, DescribeAndAnchorAskFalsModelsWithThePictures) {
  vendor.reply("/openrouter/router/vision",
               {200, "application/json", R"({"output":"  A woman in her thirties with short red hair.\n"})"});
  auto described = postJson(server->port(), "/api/fal/describe-avatar", {{"avatarImageDataUrl", kPicture}}, token);
  ASSERT_EQ(described.status, 200) << described.body;
  EXPECT_EQ(described.json["description"], "A woman in her thirties with short red hair.");
  auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), std::string("Key ") + kKeys[2]);
  EXPECT_EQ(json::parse(seen[0].body)["image_urls"], json::array({kPicture}));

  vendor.reply("/fal-ai/nano-banana/edit",
               {200, "application/json", R"({"images":[{"url":"https://v3.fal.media/files/anchor.jpg"}]})"});
  const std::string frame = "data:image/jpeg;base64,RlJBTUU=", room = "data:image/png;base64,Uk9PTQ==";
  auto anchored = postJson(server->port(), "/api/fal/eden-anchor",
                           {{"webcamFrameDataUrl", frame}, {"avatarImageDataUrl", kPicture}, {"backgroundImageDataUrl", room}},
                           token);
  ASSERT_EQ(anchored.status, 200) << anchored.body;
  EXPECT_EQ(anchored.json["anchorImageUrl"], "https://v3.fal.media/files/anchor.jpg");
  auto input = json::parse(vendor.seen()[1].body);
  EXPECT_EQ(input["image_urls"], json::array({frame, kPicture, room})) << "camera pose, avatar, then the room";

  anchored = postJson(server->port(), "/api/fal/eden-anchor",
                      {{"webcamFrameDataUrl", frame}, {"avatarImageDataUrl", kPicture}, {"backgroundPrompt", " a sunny loft "}},
                      token);
  ASSERT_EQ(anchored.status, 200) << anchored.body;
  input = json::parse(vendor.seen()[2].body);
  EXPECT_EQ(input["image_urls"].size(), 2u);
  EXPECT_NE(input["prompt"].get<std::string>().find("a sunny loft"), std::string::npos) << input["prompt"];

  const std::pair<const char*, json> refused[] = {
      {"/api/fal/describe-avatar", {{"avatarImageDataUrl", "https://example.org/face.png"}}},
      {"/api/fal/describe-avatar", json::object()},
      {"/api/fal/eden-anchor", {{"avatarImageDataUrl", kPicture}}},
      {"/api/fal/eden-anchor", {{"webcamFrameDataUrl", frame}, {"avatarImageDataUrl", kPicture}, {"backgroundImageDataUrl", "file:///etc/passwd"}}},
  };
  for (const auto& [path, body] : refused) EXPECT_EQ(postJson(server->port(), path, body, token).status, 400) << body;
  EXPECT_EQ(vendor.seen().size(), 3u);
}

TEST_F(LiveRelayTest, ProxyForwardsTheClientsCallWithOnlyTheServersKey) {
  vendor.reply("/fal-ai/eden/session", {201, "application/sdp", "v=0 answer"});
  auto r = proxy("POST", vendor.url() + "/fal-ai/eden/session?fal_webrtc=1#ignored", R"({"sdp":"v=0 offer"})",
                 {{"Content-Type", "application/json"},
                  {"Cookie", "studio=1"},
                  {"X-Fal-Runner-Hint", "runner-7"},
                  {"Origin", "http://127.0.0.1:5173"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "v=0 answer") << "the vendor's answer passes back unchanged";
  EXPECT_EQ(r.header("content-type"), "application/sdp");
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/fal-ai/eden/session?fal_webrtc=1");
  EXPECT_EQ(seen[0].body, R"({"sdp":"v=0 offer"})");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Key ") + kKeys[2]);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  for (const char* dropped : {"cookie", "x-fal-runner-hint", "origin", "x-fal-target-url"})
    EXPECT_EQ(seen[0].header(dropped), "") << dropped << " reached the vendor";

  // Other methods pass as they are, and so does the vendor's refusal.
  vendor.reply("/fal-ai/eden/requests/7", {404, "application/json", R"({"detail":"no such request"})"});
  r = proxy("GET", vendor.url() + "/fal-ai/eden/requests/7");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json["detail"], "no such request");
  r = proxy("DELETE", vendor.url() + "/fal-ai/eden/requests/7");
  EXPECT_EQ(r.status, 404);
  ASSERT_EQ(vendor.seen().size(), 3u);
  EXPECT_EQ(vendor.seen()[1].method, "GET");
  EXPECT_EQ(vendor.seen()[1].body, "");
  EXPECT_EQ(vendor.seen()[2].method, "DELETE");
}

TEST_F(LiveRelayTest, ProxyRefusesForeignTargetsOversizedBodiesAndStrangers) {
  const std::string port = vendor.url().substr(vendor.url().rfind(':'));
  const std::pair<std::string, int> targets[] = {
      {"", 400},
      {"https://evil.example/steal", 403},
      {"http://127.0.0.2" + port + "/", 403},              // loopback, but not the allowed origin
      {"https://fal.run@127.0.0.1" + port + "/", 400},     // a user name hiding the real host
      {"ftp://fal.run/x", 400},
  };
  for (const auto& [target, status] : targets) {
    auto r = proxy("POST", target, "{}");
    EXPECT_EQ(r.status, status) << target;
    EXPECT_NE(errorOf(r), "") << target;
  }

  auto tooLarge = proxy("POST", vendor.url() + "/fal-ai/x", std::string((16u << 20) + 1, 'x'));
  EXPECT_EQ(tooLarge.status, 413);

  // Signed in or not, a stranger's call never reaches fal.
  for (const std::string auth : {"", "Bearer not-a-session"}) {
    loopback::Headers headers{{"x-fal-target-url", vendor.url() + "/fal-ai/x"}};
    if (!auth.empty()) headers["Authorization"] = auth;
    EXPECT_EQ(request(server->port(), "POST", "/api/fal/proxy", "{}", headers).status, 401);
    for (const char* path : {"/api/decart/token", "/api/simli/token", "/api/fal/realtime-token",
                             "/api/fal/describe-avatar", "/api/fal/eden-anchor"})
      EXPECT_EQ(request(server->port(), "POST", path, "{}", headers).status, 401) << path;
  }
  EXPECT_TRUE(vendor.seen().empty());
}

TEST_F(LiveRelayTest, VendorFailuresAreClear502sWithoutTheVendorsText) {
  const std::string echo = std::string(R"({"detail":"bad key )") + kKeys[0] + " " + kKeys[1] + " " + kKeys[2] + R"("})";
  struct Case {
    const char* path;
    const char* vendorPath;
    json body;
    const char* error;
  } cases[] = {
      {"/api/decart/token", "/v1/client/tokens", json::object(), "Decart token failed (401)."},
      {"/api/simli/token", "/compose/token", json::object(), "Simli session token failed (401)."},
      {"/api/fal/realtime-token", "/tokens/", {{"app", "fal-ai/flux"}}, "fal realtime token failed (401)."},
      {"/api/fal/describe-avatar", "/openrouter/router/vision", {{"avatarImageDataUrl", kPicture}},
       "fal avatar description failed (401)."},
      {"/api/fal/eden-anchor", "/fal-ai/nano-banana/edit", {{"webcamFrameDataUrl", kPicture}, {"avatarImageDataUrl", kPicture}},
       "fal avatar anchor failed (401)."},
  };
  for (const auto& c : cases) {
    vendor.reply(c.vendorPath, {401, "application/json", echo});
    auto r = postJson(server->port(), c.path, c.body, token);
    EXPECT_EQ(r.status, 502) << c.path;
    EXPECT_EQ(errorOf(r), c.error);
    expectNoKey(r);
    // An answer of the wrong shape is a failure too, never an empty credential.
    vendor.reply(c.vendorPath, {200, "application/json", R"({"unexpected":true})"});
    r = postJson(server->port(), c.path, c.body, token);
    EXPECT_EQ(r.status, 502) << c.path;
    EXPECT_NE(errorOf(r).find("answered without"), std::string::npos) << errorOf(r);
  }

  auto unreachable = serverFor("http://127.0.0.1:1");
  const auto other = loopback::signUp(unreachable->port(), "bo@example.org");
  auto r = request(unreachable->port(), "POST", "/api/decart/token", "", {{"Authorization", "Bearer " + other}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(errorOf(r), "Decart token could not reach the vendor.");
  r = request(unreachable->port(), "GET", "/api/fal/proxy", "",
              {{"Authorization", "Bearer " + other}, {"x-fal-target-url", "http://127.0.0.1:1/fal-ai/x"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(errorOf(r), "The fal proxy could not reach the vendor.");
}

TEST_F(LiveRelayTest, AStudioThatLeavesTakesTheProxiedCallWithIt) {
  vendor.hold("/fal-ai/slow");
  const std::string body = "{}";
  const std::string head = requestHead("POST", "/api/fal/proxy", body.size(),
                                       {{"Authorization", "Bearer " + token},
                                        {"x-fal-target-url", vendor.url() + "/fal-ai/slow"},
                                        {"Content-Type", "application/json"}});
  ASSERT_NO_FATAL_FAILURE(leaveOnceTheVendorIsAsked(vendor, server->port(), head + body));
  EXPECT_TRUE(vendor.hungUpWithin(std::chrono::seconds(3)));
}

// The Eden stream's calls: its session and heartbeats on fal's live-video bridge, and its app's ICE
// servers on fal's run host.
TEST(ProxyTarget, TheDefaultHostsReachFalsLiveVideoBridge) {
  const server::ServerConfig defaults;
  for (const char* url : {"https://wma.fal.run/session", "https://wma.fal.run/session/heartbeat",
                          "https://fal.run/vast/eden-live-14b-video/ice"})
    EXPECT_TRUE(server::checkProxyTarget(url, defaults.falProxyHosts).target) << url;
}

TEST(ProxyTarget, OnlyFalsOwnHostsOverHttpsOrAnOriginNamedExactly) {
  const std::vector<std::string> allowed = {"fal.ai", "fal.run", "fal.media", "http://127.0.0.1:9000"};
  const std::tuple<const char*, const char*, const char*> accepted[] = {
      {"https://fal.run/fal-ai/flux", "https://fal.run", "/fal-ai/flux"},
      {"https://queue.fal.run/fal-ai/x/requests/1?logs=1", "https://queue.fal.run", "/fal-ai/x/requests/1?logs=1"},
      {"HTTPS://REST.Alpha.FAL.AI/tokens/#top", "https://rest.alpha.fal.ai", "/tokens/"},
      {"https://v3.fal.media:443", "https://v3.fal.media:443", "/"},
      {"https://fal.ai?x=1", "https://fal.ai", "/?x=1"},
      {"http://127.0.0.1:9000/fake", "http://127.0.0.1:9000", "/fake"},
  };
  for (const auto& [url, origin, target] : accepted) {
    const auto check = server::checkProxyTarget(url, allowed);
    ASSERT_TRUE(check.target) << url << ": " << check.error;
    EXPECT_EQ(check.target->origin, origin);
    EXPECT_EQ(check.target->target, target);
  }
  const std::pair<const char*, int> refused[] = {
      {"", 400},
      {"https://evil.example/", 403},
      {"https://fal.ai.evil.example/", 403},     // fal's name as a prefix
      {"https://evilfal.ai/", 403},              // not a subdomain
      {"http://fal.run/", 403},                  // fal only over https
      {"https://fal.run:8443/", 403},            // nor on another port
      {"https://127.0.0.1/", 403},               // an address, not fal
      {"https://2130706433/", 403},
      {"http://127.0.0.1:9001/", 403},           // the named origin's port only
      {"https://127.0.0.1:9000/", 403},          // and its scheme
      {"https://fal.run@evil.example/", 400},
      {"https://evil.example\\@fal.run/", 400},
      {"https://[::1]/", 400},
      {"https://%66al.run/", 400},
      {"https://fal.run./", 400},
      {"https://fal.run/a b", 400},
      {"https://fal.run/\r\nHost: evil", 400},
      {"https://fal.run:0/", 400},
      {"https://", 400},
      {"javascript:alert(1)", 400},
      {"//fal.run/x", 400},
  };
  for (const auto& [url, status] : refused) {
    const auto check = server::checkProxyTarget(url, allowed);
    EXPECT_FALSE(check.target) << url;
    EXPECT_EQ(check.status, status) << url;
    EXPECT_NE(check.error, "") << url;
  }
  EXPECT_FALSE(server::checkProxyTarget("https://fal.run/", {}).target) << "an empty list allows nothing";
}

}  // namespace
