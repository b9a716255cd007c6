// Logic that needs no sockets: configuration, rate limits, rooms, voice choice, accounts, clip storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <set>

#include <unistd.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "backend.h"
#include "backups.h"
#include "config.h"
#include "db.h"
#include "json_limits.h"
#include "json_scan.h"
#include "rate_limiter.h"
#include "signalling.h"
#include "speech.h"
#include "voice_store.h"

using namespace brivana::server;
using nlohmann::json;

TEST(Config, OriginsMatchExactlyOrOnAnyPortOfALoopbackHost) {
  const ServerConfig config;
  const std::pair<const char*, bool> cases[] = {
      {"brivana://studio", true},           {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1", true},           {"http://localhost:4173", true},
      {"http://[::1]:8080", true},          {"http://localhost:99999", false},
      {"http://localhost:80x", false},      {"http://localhost:", false},
      {"http://127.0.0.1.evil.test", false}, {"https://localhost:3000", false},
      {"http://evil.test", false},          {"brivana://studio.evil", false},
      {"", false},
  };
  for (const auto& [origin, allowed] : cases) EXPECT_EQ(config.originAllowed(origin), allowed) << origin;
}

TEST(Config, HostNamesMatchTheListOrTheBoundAddressOnAnyPort) {
  ServerConfig config;
  const std::pair<const char*, bool> loopback[] = {
      {"127.0.0.1", true},          {"127.0.0.1:8787", true},    {"localhost:5173", true}, {"LOCALHOST", true},
      {"[::1]:8787", true},         {" localhost ", true},       {"localhost.", false},    {"localhost:", false},
      {"localhost:99999", false},   {"::1", false},              {"[::1", false},          {"127.0.0.1.nip.io", false},
      {"evil.test", false},         {"", false},                 {"[]:80", false},         {"a:1:2", false},
  };
  for (const auto& [host, allowed] : loopback) EXPECT_EQ(config.hostAllowed(host), allowed) << host;

  config.host = "192.168.1.5";  // the bound address is always served
  EXPECT_TRUE(config.hostAllowed("192.168.1.5:8787"));
  config.host = "0.0.0.0";      // a wildcard is not a name
  EXPECT_FALSE(config.hostAllowed("0.0.0.0"));
  config.host = "fe80::1";
  EXPECT_TRUE(config.hostAllowed("[FE80::1]:80"));
  config.allowedHosts = {"*"};
  EXPECT_TRUE(config.hostAllowed("anything.example"));
}

TEST(Config, FileSetsVendorsWorkerAndOriginsAndRejectsNonsense) {
  ServerConfig config;
  EXPECT_EQ(applyConfigText(config, R"({"vendorKeys": {"decart": "k1", "fal": ""}, "gpuWorkerUrl": "https://gpu.test",
                                       "gpuWorkerToken": "t0ken",
                                       "allowedOrigins": ["https://studio.test"], "port": 9000})"),
            "");
  EXPECT_TRUE(config.vendorEnabled("decart"));
  EXPECT_FALSE(config.vendorEnabled("fal"));  // an empty key is no key
  EXPECT_FALSE(config.vendorEnabled("simli"));
  EXPECT_EQ(config.gpuWorkerUrl, "https://gpu.test");
  EXPECT_EQ(config.gpuWorkerToken, "t0ken");
  EXPECT_EQ(config.port, 9000);
  EXPECT_TRUE(config.originAllowed("https://studio.test"));
  EXPECT_FALSE(config.originAllowed("brivana://studio"));

  EXPECT_EQ(applyConfigText(config, R"({"allowedHosts": ["studio.example.org"], "maxConnectionsPerAddress": 16,
                                       "joinTimeoutSeconds": 30, "passwordQueue": 0, "speechMaxSeconds": 12.5,
                                       "backupsKept": 0, "ioThreads": 3})"),
            "");
  EXPECT_TRUE(config.hostAllowed("studio.example.org:443"));
  EXPECT_FALSE(config.hostAllowed("localhost"));
  EXPECT_EQ(config.maxConnectionsPerAddress, 16u);
  EXPECT_EQ(config.joinTimeout, std::chrono::seconds(30));
  EXPECT_EQ(config.passwordQueue, 0u);
  EXPECT_EQ(config.speechMaxSeconds, 12.5);
  EXPECT_EQ(config.backupsKept, 0u);
  EXPECT_EQ(config.ioThreads, 3u);

  EXPECT_EQ(config.vendorBaseUrl("elevenlabs"), "https://api.elevenlabs.io");
  EXPECT_EQ(applyConfigText(config, R"({"vendorBaseUrls": {"elevenlabs": "http://127.0.0.1:9"}})"), "");
  EXPECT_EQ(config.vendorBaseUrl("elevenlabs"), "http://127.0.0.1:9");
  EXPECT_EQ(config.vendorBaseUrl("falRest"), "https://rest.alpha.fal.ai");
  EXPECT_EQ(applyConfigText(config, R"({"vendorBaseUrls": {"falRest": "http://127.0.0.1:10"}, "simliFaceId": "face-1",
                                       "falProxyHosts": ["Fal.AI", "http://127.0.0.1:10"]})"),
            "");
  EXPECT_EQ(config.vendorBaseUrl("falRest"), "http://127.0.0.1:10");
  EXPECT_EQ(config.simliFaceId, "face-1");
  EXPECT_EQ(config.falProxyHosts, (std::vector<std::string>{"fal.ai", "http://127.0.0.1:10"}));

  const char* bad[] = {"[1]", "not json", R"({"port": 70000})", R"({"port": "80"})",
                       R"({"vendorKeys": {"acme": "k"}})", R"({"vendorKeys": {"decart": 5}})",
                       R"({"openSignUp": "yes"})", R"({"allowedOrigins": "brivana://studio"})",
                       R"({"allowedHosts": ["ok", 3]})", R"({"maxConnectionsPerAddress": 0})",
                       R"({"passwordThreads": 1000})", R"({"speechMaxSeconds": 0})", R"({"joinTimeoutSeconds": -1})",
                       R"({"ioThreads": 0})", R"({"vendorBaseUrls": {"acme": "https://a.test"}})",
                       R"({"vendorBaseUrls": {"elevenlabs": "ftp://a.test"}})", R"({"vendorBaseUrls": {"elevenlabs": 1}})",
                       R"({"vendorBaseUrls": []})", R"({"falProxyHosts": "fal.ai"})",
                       R"({"falProxyHosts": ["127.0.0.1"]})", R"({"falProxyHosts": ["https://fal.ai/path"]})",
                       R"({"falProxyHosts": ["*.fal.ai"]})", R"({"falProxyHosts": ["localhost"]})"};
  for (const char* text : bad) {
    ServerConfig c;
    EXPECT_NE(applyConfigText(c, text), "") << text;
  }
}

TEST(Config, SignUpIsOpenByDefaultOnlyOnLoopback) {
  struct Case {
    const char* host;
    std::optional<bool> setting;
    bool open;
  } cases[] = {{"127.0.0.1", std::nullopt, true}, {"localhost", std::nullopt, true}, {"::1", std::nullopt, true},
               {"0.0.0.0", std::nullopt, false}, {"192.168.1.5", std::nullopt, false}, {"0.0.0.0", true, true},
               {"127.0.0.1", false, false}};
  for (const auto& c : cases) {
    ServerConfig config;
    config.host = c.host;
    config.openSignUp = c.setting;
    EXPECT_EQ(config.signUpOpen(), c.open) << c.host;
  }
}

TEST(Config, CommandLineOverridesTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("brivana-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "server.json";
  std::ofstream(file) << R"({"host": "0.0.0.0", "port": 9000, "falLiveModel": "fal-ai/x"})";

  auto r = loadConfig({"--config", file.string(), "--port", "0", "--data", dir.string()});
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_EQ(r.config->host, "0.0.0.0");
  EXPECT_EQ(r.config->port, 0);
  EXPECT_EQ(r.config->falLiveModel, "fal-ai/x");
  EXPECT_EQ(r.config->dataDir, dir);

  r = loadConfig({"--data", dir.string(), "--restore", "/backups/brivana-2023-11-14.sqlite3"});
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_EQ(r.restoreCopy, std::filesystem::path("/backups/brivana-2023-11-14.sqlite3"));
  EXPECT_FALSE(r.config->startEmpty);
  r = loadConfig({"--start-empty", "--data", dir.string()});
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_TRUE(r.config->startEmpty);
  EXPECT_FALSE(r.restoreCopy);

  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "eighty"},
                                                                {"--port"},
                                                                {"--bogus"},
                                                                {"--config", (dir / "missing.json").string()},
                                                                {"--restore"},
                                                                {"--restore", "copy.sqlite3", "--start-empty"}})
    EXPECT_FALSE(loadConfig(args).config) << args[0];
  std::filesystem::remove_all(dir);
}

TEST(RateLimiter, EmptiesThenRefillsPerKey) {
  RateLimiter limiter(3, 1.0);  // three at once, one more per second
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", 1000));
  std::int64_t retry = 0;
  EXPECT_FALSE(limiter.take("a", 1000, &retry));
  EXPECT_EQ(retry, 1000);
  EXPECT_TRUE(limiter.take("b", 1000));  // another key has its own bucket
  EXPECT_FALSE(limiter.take("a", 1500));
  EXPECT_TRUE(limiter.take("a", 2000));
  EXPECT_FALSE(limiter.take("a", 2000));
}

TEST(RateLimiter, AvailableLooksWithoutTaking) {
  RateLimiter limiter(1, 1.0);
  EXPECT_TRUE(limiter.available("a", 0));
  EXPECT_TRUE(limiter.available("a", 0));
  EXPECT_TRUE(limiter.take("a", 0));
  std::int64_t retry = 0;
  EXPECT_FALSE(limiter.available("a", 0, &retry));
  EXPECT_EQ(retry, 1000);
  EXPECT_TRUE(limiter.available("a", 1000));
}

TEST(RateLimiter, ManyKeysDoNotGrowWithoutBoundOrResetActiveOnes) {
  RateLimiter limiter(2, 0.001, 8);
  EXPECT_TRUE(limiter.take("hot", 0));
  EXPECT_TRUE(limiter.take("hot", 0));
  for (int i = 0; i < 1000; ++i) limiter.take("k" + std::to_string(i), i + 1);
  // The table was pruned many times; a key seen just now is still limited.
  EXPECT_TRUE(limiter.take("k999", 1001));
  EXPECT_FALSE(limiter.take("k999", 1001));
}

namespace {

json only(const std::vector<Outbound>& out, MemberId to) {
  std::vector<json> mine;
  for (const auto& o : out)
    if (o.to == to) mine.push_back(json::parse(*o.text));
  EXPECT_EQ(mine.size(), 1u) << "messages for member " << to;
  return mine.empty() ? json() : mine.front();
}

}  // namespace

TEST(SignallingHub, RejoiningMovesAMemberAndTheSameRoomIsIdempotent) {
  SignallingHub hub;
  hub.onMessage(1, R"({"type":"join","roomId":"AAAA"})");
  hub.onMessage(2, R"({"type":"join","roomId":"AAAA"})");

  auto again = hub.onMessage(2, R"({"type":"join","roomId":"aaaa"})");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(only(again, 2)["peerCount"], 2);
  EXPECT_EQ(hub.membersOf("AAAA"), 2u);

  auto moved = hub.onMessage(2, R"({"type":"join","roomId":"BBBB"})");
  EXPECT_EQ(only(moved, 1)["type"], "peer-left");
  EXPECT_EQ(only(moved, 2)["peerCount"], 1);
  EXPECT_EQ(hub.membersOf("AAAA"), 1u);

  hub.onClose(1);
  hub.onClose(2);
  EXPECT_EQ(hub.roomCount(), 0u);  // empty rooms are forgotten
}

TEST(SignallingHub, CodesTypedDifferentlyMeetInOneRoomAndBadCodesJoinNone) {
  SignallingHub hub;
  hub.onMessage(1, R"({"type":"join","roomId":" room10 "})");
  auto second = hub.onMessage(2, R"({"type":"join","roomId":"ROOM10"})");
  EXPECT_EQ(only(second, 1)["type"], "peer-joined");
  EXPECT_EQ(only(second, 2)["roomId"], "ROOM10");
  EXPECT_EQ(hub.membersOf("ROOM10"), 2u);

  for (const char* code : {R"("ROOM 10")", R"("ABCDEFGHJKLMN")", R"("")", R"(7)"}) {
    auto refused = hub.onMessage(3, std::string(R"({"type":"join","roomId":)") + code + "}");
    EXPECT_EQ(only(refused, 3)["type"], "error") << code;
    EXPECT_FALSE(hub.joined(3)) << code;
  }
  EXPECT_EQ(hub.roomCount(), 1u);

  // Any visible character may be in a code: what is relayed stays JSON and names the room exactly.
  hub.onMessage(4, R"({"type":"join","roomId":"q\"\\x"})");
  hub.onMessage(5, R"({"type":"join","roomId":"Q\"\\X"})");
  const json relayed = only(hub.onMessage(4, R"({"type":"ice","candidate":{"candidate":"c"}})"), 5);
  EXPECT_EQ(relayed["roomId"], "Q\"\\X");
}

// What a join's roomId becomes: the room it joins, or none when it is refused with the reason.
TEST(SignallingHub, AJoinTakesAnyOneToTwelveVisibleCharactersTrimmedAndUpperCased) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(" room10 ")", "ROOM10"},
      {R"("ROOM10")", "ROOM10"},
      {R"("abc234")", "ABC234"},
      {R"("room-10!")", "ROOM-10!"},
      {R"("ABCDEFGHJKLM")", "ABCDEFGHJKLM"},
      {R"("\u00e4bcd")", "\u00e4BCD"},
      {R"("\tQ\n")", "Q"},
      {R"("ABCDEFGHJKLMN")", std::nullopt},
      {R"("AB CD")", std::nullopt},
      {R"("AB\u0001")", std::nullopt},
      {R"("AB\u00a0CD")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("   ")", std::nullopt},
      {"7", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [roomId, joined] : cases) {
    SignallingHub hub;
    const json answer = only(hub.onMessage(1, std::string(R"({"type":"join","roomId":)") + roomId + "}"), 1);
    if (joined) {
      EXPECT_EQ(answer, json({{"type", "joined"}, {"roomId", *joined}, {"peerCount", 1}})) << roomId;
      EXPECT_EQ(hub.membersOf(*joined), 1u) << roomId;
    } else {
      EXPECT_EQ(answer, json({{"type", "error"}, {"message", "Invalid room code: use 1 to 12 characters without spaces."}}))
          << roomId;
      EXPECT_EQ(hub.roomCount(), 0u) << roomId;
    }
  }
}

TEST(SignallingHub, RelayCarriesOnlyTheSendersRoomAndPayload) {
  SignallingHub hub;
  hub.onMessage(1, R"({"type":"join","roomId":"AAAA"})");
  hub.onMessage(2, R"({"type":"join","roomId":"AAAA"})");
  hub.onMessage(3, R"({"type":"join","roomId":"CCCC"})");

  // A claimed room id and extra fields do not travel: the relay is rebuilt from the sender's room.
  auto out = hub.onMessage(1, R"({"type":"ice","roomId":"CCCC","candidate":{"candidate":"c1"},"admin":true})");
  const json relayed = only(out, 2);
  EXPECT_EQ(relayed, json({{"type", "ice"}, {"roomId", "AAAA"}, {"candidate", {{"candidate", "c1"}}}}));
  EXPECT_EQ(out.size(), 1u);

  auto early = hub.onMessage(9, R"({"type":"offer","sdp":{"type":"offer","sdp":"v=0"}})");
  EXPECT_EQ(only(early, 9)["type"], "error");
  EXPECT_TRUE(hub.onMessage(3, R"({"type":"offer","sdp":{"type":"offer"}})").empty());  // alone: nobody to tell
}

TEST(SignallingHub, MessagesNestedPastTheLimitAreIgnored) {
  SignallingHub hub;
  hub.onMessage(1, R"({"type":"join","roomId":"AAAA"})");
  hub.onMessage(2, R"({"type":"join","roomId":"AAAA"})");
  const auto offer = [](int depth) {
    return R"({"type":"offer","sdp":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(only(hub.onMessage(1, offer(kMaxJsonDepth)), 2)["type"], "offer");
  EXPECT_TRUE(hub.onMessage(1, offer(kMaxJsonDepth + 1)).empty());
  // A message the socket takes (64 KiB) could nest past what the relay's recursion survives.
  EXPECT_TRUE(hub.onMessage(1, offer(30000)).empty());
}

// The relay's one-pass scan takes exactly the objects the document parser takes, and finds the
// same members in them.
TEST(JsonScan, TakesWhatTheParserTakesAndFindsTheSameMembers) {
  const std::string cases[] = {
      R"({})", R"( {"a" : 1 , "b":[true,false,null]} )", "\xEF\xBB\xBF{\"bom\":1}",
      R"({"n":-0.5e+10,"z":0,"e":1E2})", R"({"s":"\"\\\/\b\f\n\r\t\u00e9"})", R"({"pair":"\ud83d\ude00"})",
      "{\"utf8\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", R"({"k":1,"k":2})", R"({"\u0074ype":"x"})",
      std::string("{\"nul\":1}\0junk", 13), std::string("{\"a\":\0}", 7),
      // refused
      "", "[]", "\"text\"", "{", R"({"a":1,})", R"({"a" 1})", R"({'a':1})", R"({"a":01})", R"({"a":1.})",
      R"({"a":.5})", R"({"a":-})", R"({"a":1e})", R"({"a":tru})", R"({"a":nul})", R"({"a":1} x)",
      R"({"a":"\x"})", R"({"a":"\ud83d"})", R"({"a":"\ude00"})", R"({"a":"\ud83dx"})", R"({"a":"\u12g4"})",
      "{\"a\":\"tab\there\"}", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\xE2\x82\"}", "{\"a\":\"\x80\"}", R"({"a":[1,2)", R"({"a":{"b":}})", R"({"a":[,]})",
  };
  const auto check = [](const std::string& text) {
    const auto parsed = json::parse(text, nullptr, false);
    const bool parserTakes = !parsed.is_discarded() && parsed.is_object();
    const auto members = scanJsonObject(text, kMaxJsonDepth);
    ASSERT_EQ(members.has_value(), parserTakes) << text;
    if (!members) return;
    json rebuilt = json::object();
    for (const auto& m : *members) rebuilt[json::parse("\"" + std::string(m.key) + "\"").get<std::string>()] = json::parse(m.value);
    EXPECT_EQ(rebuilt, parsed) << text;
  };
  for (const auto& text : cases) check(text);
  // Plain runs of a string are skipped several bytes at a time: whatever ends one counts wherever it falls.
  for (const char* inside : {"\"", "\\n", "\\u00e9", "\\x", "\t", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xC3", "\x80", "\xFF"})
    for (std::size_t at = 0; at < 34; ++at) check("{\"s\":\"" + std::string(at, 'a') + inside + std::string(9, 'b') + "\"}");
}

TEST(JsonScan, RefusesNestingPastTheLimit) {
  const auto nested = [](int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  EXPECT_TRUE(scanJsonObject(nested(kMaxJsonDepth), kMaxJsonDepth));
  EXPECT_FALSE(scanJsonObject(nested(kMaxJsonDepth + 1), kMaxJsonDepth));
}

TEST(JsonScan, StringsUnescapeInPlaceAsTheParserReadsThem) {
  for (const char* value : {R"("")", R"("plain data:image/png;base64,iVBO==")", R"("data:image\/png;base64,\u0041B")",
                            R"("q\" b\\ s\/ \b\f\n\r\t")", R"("\u00e9\u20ac \ud83d\ude00 \u0000 end")",
                            "\"\xC3\xA9 raw \\u00e9\""}) {
    std::string body = std::string(R"({"k":)") + value + "}";
    const auto members = scanJsonObject(body, kMaxJsonDepth);
    ASSERT_TRUE(members) << value;
    const auto expected = json::parse(body)["k"].get<std::string>();
    const std::string_view decoded = unescapeJsonStringInPlace(body, members->front().value);
    EXPECT_EQ(decoded, expected) << value;
    EXPECT_EQ(decoded.data(), body.data() + 6) << value;  // in the body itself, no copy
  }
}

TEST(Speech, VoiceChoiceIsStableAndFollowsGenderAndAccent) {
  const VoiceRequest sarah{"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "", ""};
  EXPECT_EQ(chooseVoice(sarah).cacheKey(), chooseVoice(sarah).cacheKey());
  EXPECT_TRUE(chooseVoice(sarah).female);
  EXPECT_EQ(chooseVoice(sarah).language, "en-us");

  const VoiceSpec adam = chooseVoice({"47c38ca4-5f35-497b-b1a3-415245fb35e1", "", ""});
  EXPECT_FALSE(adam.female);
  EXPECT_EQ(adam.variant[0], 'm');
  EXPECT_LE(adam.pitch, 50);

  EXPECT_FALSE(chooseVoice({"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "", "male"}).female);  // the request wins
  EXPECT_EQ(chooseVoice({"x", "scottish", ""}).language, "en-gb-scotland");
  EXPECT_EQ(chooseVoice({"x", "canadian", ""}).language, "en-us");
  EXPECT_EQ(chooseVoice({"x", "japanese", ""}).language, "en-us");  // no such espeak-ng accent
}

TEST(Speech, CatalogueVoicesThatShareProviderIdsStillSoundDifferent) {
  // Same provider voice, told apart only by the accent word, as several catalogue entries are.
  const VoiceRequest shared[] = {{"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "", "female"},
                                 {"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "chinese", "female"},
                                 {"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "nigerian", "female"},
                                 {"2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "canadian", "male"},
                                 {"2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "brazilian", "male"},
                                 {"2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "korean", "male"},
                                 {"2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "italian", "male"}};
  std::set<std::string> keys;
  for (const auto& r : shared) keys.insert(chooseVoice(r).cacheKey());
  EXPECT_EQ(keys.size(), std::size(shared));
}

TEST(Speech, LongTextIsSpokenInPiecesAtSentenceEndsOrSpaces) {
  const std::string sentences = "First one here. Second one follows! Third? Fourth; and the end";
  EXPECT_EQ(speechPieces(sentences, 20),
            (std::vector<std::string>{"First one here.", "Second one follows!", "Third? Fourth;", "and the end"}));
  EXPECT_EQ(speechPieces("no stops at all in this text", 10),
            (std::vector<std::string>{"no stops", "at all in", "this text"}));
  EXPECT_EQ(speechPieces("short", 100), (std::vector<std::string>{"short"}));
  EXPECT_TRUE(speechPieces("   ", 10).empty());
  // No character is cut in two.
  const std::string wide = "éééééééééé";  // 20 bytes, no spaces
  std::string joined;
  for (const auto& piece : speechPieces(wide, 9)) {
    EXPECT_LE(piece.size(), 9u);
    EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80u) << piece;
    joined += piece;
  }
  EXPECT_EQ(joined, wide);
}

TEST(Speech, SynthesisStopsAtTheLengthLimit) {
  auto& engine = SpeechEngine::instance();
  if (!engine.available()) GTEST_SKIP() << "espeak-ng has no data here";
  const VoiceSpec voice = chooseVoice({"x", "", "female"});
  std::string numbers;
  for (int i = 0; i < 20; ++i) numbers += "1234567890123 ";
  const Speech cut = engine.synthesize(numbers, voice, 2.0);
  EXPECT_TRUE(cut.cutShort);
  EXPECT_LE(cut.seconds(), 2.0);
  EXPECT_GT(cut.seconds(), 1.0);
  const Speech whole = engine.synthesize("Two pieces. Of one text.", voice, 60);
  EXPECT_FALSE(whole.cutShort);
  EXPECT_GT(whole.seconds(), 1.0);
}

TEST(Speech, WavHeaderDescribesMonoPcm) {
  const std::string wav = encodeWav({0, 1000, -1000}, 22050);
  ASSERT_EQ(wav.size(), 44u + 6u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 42u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(20) & 0xffff, 1u);     // PCM
  EXPECT_EQ(u32(20) >> 16, 1u);        // one channel
  EXPECT_EQ(u32(24), 22050u);
  EXPECT_EQ(u32(28), 44100u);          // byte rate
  EXPECT_EQ(u32(32) >> 16, 16u);       // bits per sample
  EXPECT_EQ(u32(40), 6u);
  EXPECT_EQ(std::uint8_t(wav[46]), 1000 & 0xff);
  EXPECT_EQ(std::uint8_t(wav[49]), std::uint8_t((-1000 >> 8) & 0xff));
}

TEST(Speech, PreviewCacheDropsLeastRecentlyUsedByCountAndBytes) {
  PreviewCache cache(2, 100);
  auto entry = [](std::size_t bytes) {
    auto e = std::make_shared<PreviewCache::Entry>();
    e->audioBase64 = std::string(bytes, 'x');
    return e;
  };
  cache.put("a", entry(10));
  cache.put("b", entry(10));
  ASSERT_TRUE(cache.get("a"));  // "b" is now the oldest
  cache.put("c", entry(10));
  EXPECT_TRUE(cache.get("a"));
  EXPECT_FALSE(cache.get("b"));
  cache.put("d", entry(95));  // too many bytes together with anything else
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.get("d"));
  cache.put("huge", entry(500));  // larger than the whole cache: not kept, nothing evicted
  EXPECT_TRUE(cache.get("d"));
  EXPECT_FALSE(cache.get("huge"));
}

class AccountsTest : public ::testing::Test {
 protected:
  Database db{":memory:"};
  AccountStore accounts{db, PasswordCost::minimal()};
  static constexpr std::int64_t kNow = 1'700'000'000'000;
};

TEST_F(AccountsTest, SignUpSignInSessionAndSignOut) {
  auto up = accounts.signUp("  Ada@Example.ORG ", "long enough", "1.2.3.4", kNow);
  ASSERT_EQ(up.status, 200) << up.error;
  EXPECT_EQ(up.token.size(), 43u);
  EXPECT_EQ(up.session.email, "ada@example.org");

  auto in = accounts.signIn("ada@example.org", "long enough", "1.2.3.4", kNow + 1);
  ASSERT_EQ(in.status, 200) << in.error;
  EXPECT_NE(in.token, up.token);

  auto session = accounts.validate(in.token, kNow + 2);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->userId, up.session.userId);
  EXPECT_EQ(session->expiresAtMs, kNow + 1 + AccountStore::kSessionLifetimeMs);
  EXPECT_FALSE(accounts.validate(in.token, session->expiresAtMs));  // expired at its end

  EXPECT_TRUE(accounts.signOut(in.token));
  EXPECT_FALSE(accounts.validate(in.token, kNow + 3));
  EXPECT_TRUE(accounts.validate(up.token, kNow + 3));  // other sessions stay
}

TEST_F(AccountsTest, UnknownEmailAndWrongPasswordAreIndistinguishable) {
  ASSERT_EQ(accounts.signUp("ada@example.org", "long enough", "c", kNow).status, 200);
  auto wrong = accounts.signIn("ada@example.org", "not the one", "c", kNow);
  auto unknown = accounts.signIn("bob@example.org", "long enough", "c", kNow);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, wrong.status);
  EXPECT_EQ(unknown.error, wrong.error);
  EXPECT_TRUE(wrong.token.empty());
}

TEST_F(AccountsTest, SignUpRefusals) {
  ASSERT_EQ(accounts.signUp("ada@example.org", "long enough", "c1", kNow).status, 200);
  const auto taken = accounts.signUp("ADA@example.org", "long enough", "c2", kNow);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error.find("exists"), std::string::npos);  // says no more than that it cannot be used
  EXPECT_EQ(accounts.signUp("not-an-email", "long enough", "c3", kNow).status, 400);
  EXPECT_EQ(accounts.signUp("eve@example.org", "short", "c4", kNow).status, 400);
  EXPECT_EQ(accounts.signUp("eve@example.org", std::string(2000, 'p'), "c5", kNow).status, 400);
}

TEST_F(AccountsTest, EmailNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {" Ada@Example.Org\t", "ada@example.org"}, {"a@b.co", "a@b.co"}, {"a@b", ""},      {"@b.co", ""},
      {"a@@b.co", ""},    {"a b@c.co", ""},      {"a@b.co.", ""},      {"a@.b.co", ""}, {"", ""},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(AccountStore::normaliseEmail(raw), expected) << raw;
}

TEST_F(AccountsTest, TokensAreStoredOnlyAsHashes) {
  auto up = accounts.signUp("ada@example.org", "long enough", "c", kNow);
  auto guard = db.lock();
  Statement q(db, "SELECT token_hash FROM sessions");
  ASSERT_TRUE(q.step());
  const auto stored = q.columnBlob(0);
  EXPECT_EQ(stored.size(), 32u);
  EXPECT_EQ(std::string(stored.begin(), stored.end()).find(up.token), std::string::npos);
  EXPECT_NE(std::string(stored.begin(), stored.end()), up.token.substr(0, 32));
  Statement users(db, "SELECT password_hash FROM users");
  ASSERT_TRUE(users.step());
  EXPECT_EQ(users.columnText(0).rfind("$argon2id$", 0), 0u);
}

TEST_F(AccountsTest, SignInIsLimitedPerAddressAndAccountAndPerAddress) {
  ASSERT_EQ(accounts.signUp("ada@example.org", "long enough", "home", kNow).status, 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(accounts.signIn("ada@example.org", "guess", "attacker", kNow).status, 401);
  auto limited = accounts.signIn("ada@example.org", "long enough", "attacker", kNow);
  EXPECT_EQ(limited.status, 429);  // even the right password waits, from that address
  EXPECT_GT(limited.retryAfterMs, 0);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "home", kNow).status, 200);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "attacker", kNow + 60'000).status, 200);

  // Successes do not count against the account.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "phone", kNow).status, 200);

  for (int i = 0; i < 10; ++i) accounts.signIn("user" + std::to_string(i) + "@example.org", "guess", "spray", kNow);
  EXPECT_EQ(accounts.signIn("fresh@example.org", "guess", "spray", kNow).status, 429);
}

TEST_F(AccountsTest, GuessesFromElsewhereNeverLockTheOwnerOut) {
  ASSERT_EQ(accounts.signUp("ada@example.org", "long enough", "home", kNow).status, 200);
  // One wrong password a minute from one address, for two hours.
  std::int64_t t = kNow;
  for (int minute = 0; minute < 120; ++minute, t += 60'000) {
    accounts.signIn("ada@example.org", "guess", "attacker", t);
    if (minute % 30 == 29) {
      EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "home", t).status, 200) << minute;
    }
  }
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "new-laptop", t).status, 200);  // one address is not many

  // Wrong passwords from many addresses: new addresses wait, those the owner used before do not.
  for (int i = 0; i < 40; ++i)
    accounts.signIn("ada@example.org", "guess", "bot-" + std::to_string(i), t);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "cafe", t).status, 429);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "home", t).status, 200);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "new-laptop", t).status, 200);
  EXPECT_EQ(accounts.signIn("ada@example.org", "long enough", "cafe", t + 3600'000).status, 200);
}

TEST_F(AccountsTest, LimitsTreatUnknownAndKnownEmailsAlike) {
  ASSERT_EQ(accounts.signUp("ada@example.org", "long enough", "home", kNow).status, 200);
  auto statuses = [&](const std::string& email, const std::string& prefix) {
    std::vector<int> out;
    for (int i = 0; i < 7; ++i) out.push_back(accounts.signIn(email, "guess", prefix, kNow).status);
    for (int i = 0; i < 25; ++i) accounts.signIn(email, "guess", prefix + std::to_string(i), kNow);
    out.push_back(accounts.signIn(email, "guess", prefix + "-last", kNow).status);
    return out;
  };
  const auto known = statuses("ada@example.org", "k");
  EXPECT_EQ(known, statuses("nobody@example.org", "u"));
  EXPECT_EQ(known, (std::vector<int>{401, 401, 401, 401, 401, 429, 429, 429}));
}

TEST(VoiceStore, OnlyAudioFilesAreTakenAsClips) {
  const std::pair<std::string, bool> cases[] = {
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), true},
      {"ID3\x04\0", true},
      {"\xFF\xFB\x90\x64", true},  // an MPEG frame
      {"\xFF\xF1\x50\x80", true},  // ADTS AAC
      {std::string("\0\0\0\x20" "ftypM4A ", 12), true},
      {"OggS\0\x02", true},
      {"fLaC\0\0", true},
      {"\x1A\x45\xDF\xA3\x01", true},  // WebM
      {"RIFF\x24\0\0\0AVI ", false},
      {"\x89PNG\r\n\x1A\n", false},
      {"%PDF-1.7", false},
      {"just some text", false},
      {"", false},
  };
  for (const auto& [bytes, audio] : cases)
    EXPECT_EQ(VoiceStore::looksLikeAudio(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), audio) << bytes;
}

TEST(VoiceStore, ClipsGetGeneratedNamesInsideTheFolderAndStayPrivate) {
  const auto dir = std::filesystem::temp_directory_path() / ("brivana-voices-" + std::to_string(::getpid()));
  Database db(":memory:");
  AccountStore accounts(db, PasswordCost::minimal());
  const auto owner = accounts.signUp("ada@example.org", "long enough", "c", 1).session.userId;
  const auto other = accounts.signUp("bob@example.org", "long enough", "c2", 1).session.userId;
  VoiceStore store(db, dir);

  std::vector<std::uint8_t> clip = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'};
  clip.resize(VoiceStore::kMinClipBytes, 0);
  auto added = store.add(owner, "../../etc/passwd", "audio/WAV; codecs=1", 12.5, clip, 5);
  ASSERT_EQ(added.status, 200) << added.error;
  EXPECT_EQ(added.voice.id.rfind("voice-", 0), 0u);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), added.voice.id + ".wav");
  EXPECT_EQ(std::filesystem::file_size(files[0]), clip.size());

  ASSERT_TRUE(store.find(owner, added.voice.id));
  EXPECT_EQ(store.find(owner, added.voice.id)->name, "../../etc/passwd");  // kept as a label only
  EXPECT_FALSE(store.find(other, added.voice.id));
  EXPECT_EQ(store.add(owner, "x", "video/mp4", 1, clip, 6).status, 415);
  const std::vector<std::uint8_t> stub(clip.begin(), clip.end() - 1);  // too short to be any recording
  EXPECT_EQ(store.add(owner, "x", "audio/wav", 1, stub, 7).status, 400);
  std::filesystem::remove_all(dir);
}

TEST(VoiceStore, AcceptedAudioTypes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"audio/wav", "wav"},         {"audio/x-wav", "wav"}, {"Audio/MPEG", "mp3"}, {"audio/webm;codecs=opus", "webm"},
      {"audio/ogg", "ogg"},         {"audio/x-m4a", "m4a"}, {"audio/flac", "flac"}, {"text/html", std::nullopt},
      {"audio/../../x", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [type, ext] : cases) EXPECT_EQ(VoiceStore::extensionFor(type), ext) << type;
}

namespace {

// A private folder with a database file path in it.
class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivana-db-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
    file = dir / "brivana.sqlite3";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A database of this server with `users` accounts, closed again.
  void writeAccounts(int users) {
    Database db(file);
    AccountStore accounts(db, PasswordCost::minimal());
    for (int i = 0; i < users; ++i)
      ASSERT_EQ(accounts.signUp("user" + std::to_string(i) + "@example.org", "long enough", "c" + std::to_string(i), 1)
                    .status,
                200);
  }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void rawSql(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  static std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    return path.string() + suffix;
  }

  // Leaves `path` as a killed process would: its last writes only in the "-wal" beside it.
  static void writeLeavingJournal(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    std::filesystem::copy_file(path, withSuffix(path, ".crashed"));
    std::filesystem::copy_file(withSuffix(path, "-wal"), withSuffix(path, ".crashed-wal"));
    sqlite3_close(db);  // checkpoints and removes the journal: put the crashed pair back
    std::filesystem::rename(withSuffix(path, ".crashed"), path);
    std::filesystem::rename(withSuffix(path, ".crashed-wal"), withSuffix(path, "-wal"));
  }

  static std::int64_t accountsOf(Database& db) {
    Statement count(db, "SELECT count(*) FROM users");
    return count.step() ? count.columnInt(0) : -1;
  }

  ServerConfig configHere() const {
    ServerConfig config;
    config.port = 0;
    config.dataDir = dir;
    config.logRequests = false;
    return config;
  }

  std::filesystem::path dir, file;
};

}  // namespace

TEST_F(DatabaseFileTest, AnEmptyDamagedOrForeignFileStopsTheStartAndIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"empty", [&] { std::ofstream(file, std::ios::binary); }, "is empty"},
      {"not a database", [&] { std::ofstream(file, std::ios::binary) << std::string(8192, 'x'); }, "cannot be read"},
      {"damaged pages",
       [&] {
         writeAccounts(200);
         std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(3 * 4096);
         f << std::string(4096, '\xff');
       },
       "damaged"},
      {"another program's", [&] { rawSql(file, "CREATE TABLE notes(id INTEGER, text TEXT); INSERT INTO notes VALUES(1, 'x');"); },
       "not written by brivana-server"},
      // An accounts table of the same name and columns does not make it this server's.
      {"another program's users",
       [&] {
         rawSql(file, "CREATE TABLE users(id INTEGER PRIMARY KEY, email TEXT, password_hash TEXT);"
                      "INSERT INTO users(email, password_hash) VALUES('a@example.org', 'x');");
       },
       "not written by brivana-server"},
      {"another program's, its last writes in a journal",
       [&] { writeLeavingJournal(file, "CREATE TABLE notes(id INTEGER, text TEXT); INSERT INTO notes VALUES(1, 'x');"); },
       "not written by brivana-server"},
  };
  for (const auto& c : cases) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(withSuffix(file, suffix));
    c.make();
    const std::string before = contents(file), journalBefore = contents(withSuffix(file, "-wal"));
    try {
      Database db(file);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const DbError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
      EXPECT_NE(message.find((dir / "backups").string()), std::string::npos) << message;  // says how to restore
    }
    EXPECT_EQ(contents(file), before) << c.name;  // never rewritten
    EXPECT_EQ(contents(withSuffix(file, "-wal")), journalBefore) << c.name;  // nor its journal replayed into it
  }
}

TEST_F(DatabaseFileTest, ThisServersFilesOpenIncludingOnesFromBeforeTheMark) {
  writeAccounts(2);
  {
    Database db(file);
    AccountStore accounts(db, PasswordCost::minimal());
    EXPECT_EQ(accounts.signIn("user1@example.org", "long enough", "c1", 2).status, 200);
  }
  // A file as the server wrote it before it marked its files: these tables, made by these statements.
  const auto older = dir / "older.sqlite3";
  rawSql(older,
         "CREATE TABLE IF NOT EXISTS users ( id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
         " password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS sessions ( token_hash BLOB PRIMARY KEY,"
         " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, created_at INTEGER NOT NULL,"
         " expires_at INTEGER NOT NULL);"
         "CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, created_at);"
         "CREATE TABLE IF NOT EXISTS voices ( id TEXT PRIMARY KEY,"
         " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, name TEXT NOT NULL,"
         " mime_type TEXT NOT NULL, duration_sec REAL NOT NULL, file_name TEXT NOT NULL,"
         " size_bytes INTEGER NOT NULL, created_at INTEGER NOT NULL);"
         "CREATE INDEX IF NOT EXISTS voices_by_user ON voices(user_id);"
         "INSERT INTO users(email, password_hash, created_at) VALUES('old@example.org', 'x', 1);");
  Database db(older);
  AccountStore accounts(db, PasswordCost::minimal());
  EXPECT_EQ(accountsOf(db), 1);
}

TEST_F(DatabaseFileTest, DailyCopiesRestoreTheAccountsAndOnlyTheNewestAreKept) {
  writeAccounts(3);
  Database db(file);
  std::int64_t now = 1'700'000'000'000;  // 2023-11-14 UTC
  DailyBackups backups(db, dir / "backups", 3, [&] { return now; });
  const auto first = backups.runOnce();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "brivana-2023-11-14.sqlite3");
  EXPECT_FALSE(backups.runOnce());  // one a day
  EXPECT_EQ(std::filesystem::status(*first).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  for (int day = 1; day <= 4; ++day) {
    now += 24LL * 3600 * 1000;
    ASSERT_TRUE(backups.runOnce());
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "backups")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"brivana-2023-11-16.sqlite3", "brivana-2023-11-17.sqlite3",
                                          "brivana-2023-11-18.sqlite3"}));

  // A copy put in place of the file is a working database with the accounts.
  const auto restored = dir / "restored" / "brivana.sqlite3";
  std::filesystem::create_directories(restored.parent_path());
  std::filesystem::copy_file(dir / "backups" / "brivana-2023-11-18.sqlite3", restored);
  Database copy(restored);
  AccountStore accounts(copy, PasswordCost::minimal());
  EXPECT_EQ(accounts.signIn("user2@example.org", "long enough", "c2", 3).status, 200);
}

TEST_F(DatabaseFileTest, TheRotationKeepsTheLastCopyWithMoreAccountsThanTheDatabase) {
  writeAccounts(3);
  std::int64_t now = 1'700'000'000'000;  // 2023-11-14 UTC
  const auto folder = dir / "backups";
  {
    Database full(file);
    ASSERT_TRUE(DailyBackups(full, folder, 1, [&] { return now; }).runOnce());
  }
  // Started on an empty database by mistake, with one copy kept: the good copy outlives the days.
  Database empty(dir / "empty.sqlite3");
  AccountStore accounts(empty, PasswordCost::minimal());
  DailyBackups backups(empty, folder, 1, [&] { return now; });
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& copy : backupCopies(folder)) out.insert(copy.filename().string());
    return out;
  };
  for (const char* day : {"2023-11-15", "2023-11-16", "2023-11-17"}) {
    now += 24LL * 3600 * 1000;
    ASSERT_TRUE(backups.runOnce());
    EXPECT_EQ(names(), (std::set<std::string>{"brivana-2023-11-14.sqlite3", std::string("brivana-") + day + ".sqlite3"}));
  }
  // Once the database holds as many accounts, the old copy goes the usual way.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(accounts.signUp("new" + std::to_string(i) + "@example.org", "long enough", "c", 1).status, 200);
  now += 24LL * 3600 * 1000;
  ASSERT_TRUE(backups.runOnce());
  EXPECT_EQ(names(), (std::set<std::string>{"brivana-2023-11-18.sqlite3"}));
}

TEST_F(DatabaseFileTest, AMissingDatabaseWithCopiesStopsTheStartUnlessStartingEmptyIsAsked) {
  writeAccounts(3);
  {
    Database db(file);
    ASSERT_TRUE(DailyBackups(db, dir / "backups", 7, [] { return 1'700'000'000'000; }).runOnce());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(withSuffix(file, suffix));
  const auto newest = dir / "backups" / "brivana-2023-11-14.sqlite3";
  try {
    Backend backend(configHere(), PasswordCost::minimal());
    ADD_FAILURE() << "started without its database";
  } catch (const DbError& e) {
    const std::string message = e.what();
    for (const std::string& part : {file.string() + " is missing", newest.string() + " (3 accounts)",
                                    "brivana-server --data " + dir.string() + " --restore " + newest.string(),
                                    "brivana-server --data " + dir.string() + " --start-empty"})
      EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // A damaged file names the same ways on.
  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  try {
    Database db(file);
    ADD_FAILURE() << "opened a damaged file";
  } catch (const DbError& e) {
    const std::string message = e.what();
    for (const std::string& part : {"brivana-server --data " + dir.string() + " --restore " + newest.string(),
                                    "move " + file.string() + " away and run: brivana-server --data " + dir.string() +
                                        " --start-empty"})
      EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
  }
  std::filesystem::remove(file);
  // A folder whose name the shell would split is quoted in the commands.
  const auto odd = dir / "it's here";
  std::filesystem::create_directories(odd / "backups");
  std::filesystem::copy_file(newest, odd / "backups" / newest.filename());
  try {
    refuseMissingDatabase(Database::fileIn(odd));
    ADD_FAILURE() << "no refusal";
  } catch (const DbError& e) {
    const std::string quoted = "'" + dir.string() + "/it'\\''s here";
    EXPECT_NE(std::string(e.what()).find("--data " + quoted + "' --restore " + quoted + "/backups/brivana-2023-11-14.sqlite3'"),
              std::string::npos)
        << e.what();
  }

  auto config = configHere();
  config.startEmpty = true;
  Backend backend(config, PasswordCost::minimal());
  EXPECT_EQ(accountsOf(backend.db), 0);
}

TEST_F(DatabaseFileTest, ARestorePutsTheCopyInPlaceAndSetsTheFileAndItsJournalAside) {
  writeAccounts(3);
  {
    Database db(file);
    ASSERT_TRUE(DailyBackups(db, dir / "backups", 7, [] { return 1'700'000'000'000; }).runOnce());
  }
  const auto copy = dir / "backups" / "brivana-2023-11-14.sqlite3";
  const std::string copyBefore = contents(copy);
  // Since then: more accounts, the last of them only in a journal left by a crash.
  writeLeavingJournal(file, "INSERT INTO users(email, password_hash, created_at) VALUES('late@example.org', 'x', 2);");
  const std::string fileBefore = contents(file), journalBefore = contents(withSuffix(file, "-wal"));
  ASSERT_FALSE(journalBefore.empty());

  const auto restored = restoreDatabase(file, copy);
  EXPECT_EQ(restored.accounts, 3);
  ASSERT_TRUE(restored.setAside);
  EXPECT_EQ(contents(*restored.setAside), fileBefore);
  EXPECT_EQ(contents(withSuffix(*restored.setAside, "-wal")), journalBefore);
  EXPECT_FALSE(std::filesystem::exists(withSuffix(file, "-wal")));
  EXPECT_EQ(contents(copy), copyBefore);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    Database db(file);
    AccountStore accounts(db, PasswordCost::minimal());
    EXPECT_EQ(accountsOf(db), 3);
    EXPECT_EQ(accounts.signIn("user2@example.org", "long enough", "c2", 3).status, 200);
  }
  // The file set aside is whole: opened with its journal, it has the late account.
  Database aside(*restored.setAside);
  EXPECT_EQ(accountsOf(aside), 4);
}

TEST_F(DatabaseFileTest, ARestoreRefusesAnUnusableCopyOrARunningServerAndChangesNothing) {
  writeAccounts(2);
  const auto damaged = dir / "damaged.sqlite3", foreign = dir / "foreign.sqlite3";
  std::filesystem::copy_file(file, damaged);
  {
    std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4096);
    f << std::string(4096, '\xff');
  }
  rawSql(foreign, "CREATE TABLE notes(id INTEGER);");
  const std::string before = contents(file);
  for (const auto& [copy, reason] : std::vector<std::pair<std::filesystem::path, std::string>>{
           {damaged, "is damaged"}, {foreign, "not written by brivana-server"}, {dir / "none.sqlite3", "is not a file"}}) {
    try {
      restoreDatabase(file, copy);
      ADD_FAILURE() << copy << " restored";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Nothing was changed."), std::string::npos) << e.what();
    }
    EXPECT_EQ(contents(file), before);
  }

  Backend running(configHere(), PasswordCost::minimal());
  const auto copy = dir / "copy.sqlite3";
  running.db.backupTo(copy);
  EXPECT_THROW(Backend(configHere(), PasswordCost::minimal()), DbError);  // one server a data folder
  try {
    restoreDatabase(file, copy);
    ADD_FAILURE() << "restored under a running server";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("another brivana-server is using"), std::string::npos) << e.what();
  }
  EXPECT_EQ(accountsOf(running.db), 2);
}

TEST_F(DatabaseFileTest, TheOwnersSignInAddressesOutlastARestartAndAreKeptHashed) {
  constexpr std::int64_t kNow = 1'700'000'000'000;
  const std::string home = "203.0.113.7";
  {
    Backend first(configHere(), PasswordCost::minimal());
    ASSERT_EQ(first.accounts.signUp("ada@example.org", "long enough", home, kNow).status, 200);
  }
  Backend restarted(configHere(), PasswordCost::minimal());
  // One wrong guess from each of 20 addresses uses up the account's allowance for new addresses.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(restarted.accounts.signIn("ada@example.org", "guess", "198.51.100." + std::to_string(i), kNow + 1).status, 401);
  EXPECT_EQ(restarted.accounts.signIn("ada@example.org", "long enough", "192.0.2.1", kNow + 2).status, 429);
  EXPECT_EQ(restarted.accounts.signIn("ada@example.org", "long enough", home, kNow + 2).status, 200);

  const auto key = dir / "server.key";
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Statement kept(restarted.db, "SELECT count(*) FROM sign_in_addresses");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.columnInt(0), 1);
  EXPECT_EQ((contents(file) + contents(withSuffix(file, "-wal"))).find(home), std::string::npos);
}
