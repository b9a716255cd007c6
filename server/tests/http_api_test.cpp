// The endpoints over real loopback HTTP: accounts, speech, voices, talking video, vendors, bad input, limits.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "encoding.h"
#include "speech.h"
#include "voice_store.h"
#include "loopback_client.h"
#include "raw_connection.h"

using namespace brivana;
using loopback::errorOf;
using loopback::get;
using loopback::LocalServer;
using loopback::postJson;
using loopback::rawConnect;
using loopback::request;
using loopback::requestHead;
using nlohmann::json;

namespace {

struct Wav {
  int channels = 0, sampleRate = 0, bits = 0;
  double seconds = 0;
  double peak = 0;  // largest absolute sample, 0..1
};

// Reads the RIFF header the way a player would; fails the test on anything malformed.
Wav decodeWav(const std::string& base64) {
  Wav w;
  auto bytes = server::base64Decode(base64, 64u << 20);
  EXPECT_TRUE(bytes);
  if (!bytes || bytes->size() < 44) return w;
  const auto& b = *bytes;
  auto u16 = [&](std::size_t at) { return unsigned(b[at]) | unsigned(b[at + 1]) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(u32(40), b.size() - 44);
  w.channels = int(u16(22));
  w.sampleRate = int(u32(24));
  w.bits = int(u16(34));
  const std::size_t samples = (b.size() - 44) / 2;
  w.seconds = w.sampleRate ? double(samples) / w.sampleRate : 0;
  int peak = 0;
  for (std::size_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(int(std::int16_t(u16(44 + 2 * i)))));
  w.peak = peak / 32768.0;
  return w;
}

class ApiTest : public ::testing::Test {
 protected:
  LocalServer server;
  std::uint16_t port = server.port();
  std::string token = loopback::signUp(port, "ada@example.org");
};

const char* const kSentence = "Hey, how's your day going? Just checking in to see if you can hear me clearly.";

// A tenth of a second of silence as a WAV file, in Base64: small, but audio.
std::string shortClip() {
  const std::string wav = server::encodeWav(std::vector<std::int16_t>(2205), 22050);
  return server::base64Encode(wav.data(), wav.size());
}

}  // namespace

TEST_F(ApiTest, HealthNeedsNoTokenAndAnswersAllowedOriginsOnly) {
  auto plain = get(port, "/health");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.json["ok"], true);
  EXPECT_EQ(plain.json["version"], server::kServerVersion);

  const std::pair<const char*, bool> origins[] = {
      {"brivana://studio", true}, {"http://127.0.0.1:4173", true}, {"http://localhost:5173", true},
      {"https://evil.test", false}};
  for (const auto& [origin, allowed] : origins) {
    auto r = request(port, "GET", "/health", "", {{"Origin", origin}});
    EXPECT_EQ(r.status, allowed ? 200 : 403) << origin;
    EXPECT_EQ(r.header("access-control-allow-origin"), allowed ? origin : "") << origin;
  }
}

TEST_F(ApiTest, AForeignPageCannotUseTheServerEvenWithoutPreflight) {
  // A form-style POST needs no preflight; it must still not reach the accounts.
  const std::string body = R"({"email":"eve@example.org","password":"long enough"})";
  auto r = request(port, "POST", "/api/auth/sign-up", body, {{"Origin", "https://evil.test"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(postJson(port, "/api/auth/sign-in", {{"email", "eve@example.org"}, {"password", "long enough"}}).status, 401);
}

TEST_F(ApiTest, PreflightIsAnsweredForAllowedOriginsOnly) {
  auto ok = request(port, "OPTIONS", "/api/voices/preview", "",
                    {{"Origin", "brivana://studio"},
                     {"Access-Control-Request-Method", "POST"},
                     {"Access-Control-Request-Headers", "authorization, content-type"}});
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("access-control-allow-origin"), "brivana://studio");
  EXPECT_NE(ok.header("access-control-allow-headers").find("authorization"), std::string::npos);
  EXPECT_NE(ok.header("access-control-allow-methods").find("POST"), std::string::npos);

  auto refused = request(port, "OPTIONS", "/api/voices/preview", "",
                         {{"Origin", "https://evil.test"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "");
}

TEST_F(ApiTest, SignInSessionAndSignOut) {
  auto in = postJson(port, "/api/auth/sign-in", {{"email", "ADA@example.org "}, {"password", "correct horse 1"}});
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string second = in.json["token"];
  EXPECT_NE(second, token);
  for (const char* flag : {"decart", "openai", "gemini", "cartesia", "elevenlabs", "fal", "simli", "personalive"})
    EXPECT_EQ(in.json["providers"][flag], false) << flag;
  EXPECT_FALSE(in.json.contains("falLiveModel"));

  auto session = get(port, "/api/auth/session", second);
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(session.json["providers"], in.json["providers"]);
  EXPECT_EQ(session.json["email"], "ada@example.org");
  EXPECT_FALSE(session.json.contains("token"));

  EXPECT_EQ(postJson(port, "/api/auth/sign-out", json::object(), second).status, 200);
  auto after = get(port, "/api/auth/session", second);
  EXPECT_EQ(after.status, 401);
  EXPECT_NE(errorOf(after), "");
  EXPECT_EQ(get(port, "/api/auth/session", token).status, 200);  // the other session is untouched
}

TEST_F(ApiTest, WrongPasswordAndUnknownEmailGiveTheSameAnswer) {
  auto wrong = postJson(port, "/api/auth/sign-in", {{"email", "ada@example.org"}, {"password", "wrong password"}});
  auto unknown = postJson(port, "/api/auth/sign-in", {{"email", "nobody@example.org"}, {"password", "correct horse 1"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(postJson(port, "/api/auth/sign-up", {{"email", "ada@example.org"}, {"password", "another one"}}).status, 409);
}

TEST_F(ApiTest, EveryProtectedEndpointRefusesWithoutAValidToken) {
  const std::pair<const char*, const char*> endpoints[] = {
      {"GET", "/api/auth/session"},          {"POST", "/api/auth/sign-out"},
      {"POST", "/api/voices/preview"},       {"POST", "/api/translate/speech"},
      {"POST", "/api/voices/register"},      {"POST", "/api/talking-video/generate"},
      {"GET", "/api/personalive/session"},   {"POST", "/api/decart/token"},
      {"POST", "/api/simli/token"},          {"POST", "/api/fal/realtime-token"},
      {"POST", "/api/fal/describe-avatar"},  {"POST", "/api/fal/eden-anchor"},
      {"PUT", "/api/fal/proxy"},             {"POST", "/api/voice/speech-to-speech"},
  };
  const std::string forged(43, 'A');
  for (const auto& [method, path] : endpoints) {
    for (const std::string& auth : {std::string(), std::string("Bearer "), "Bearer " + forged, "Basic " + token}) {
      loopback::Headers headers;
      if (!auth.empty()) headers["Authorization"] = auth;
      auto r = request(port, method, path, method == std::string("GET") ? "" : R"({"text":"hi"})", headers);
      EXPECT_EQ(r.status, 401) << method << " " << path << " with '" << auth.substr(0, 7) << "'";
      EXPECT_NE(errorOf(r), "") << path;
    }
  }
}

TEST_F(ApiTest, UnconfiguredVendorsAnswer503NamingTheVendor) {
  const std::tuple<const char*, const char*, const char*> vendors[] = {
      {"POST", "/api/decart/token", "Decart"},
      {"POST", "/api/simli/token", "Simli"},
      {"POST", "/api/fal/realtime-token", "fal"},
      {"POST", "/api/fal/describe-avatar", "fal"},
      {"POST", "/api/fal/eden-anchor", "fal"},
      {"GET", "/api/fal/proxy", "fal"},
      {"POST", "/api/voice/speech-to-speech", "ElevenLabs"},
      {"GET", "/api/personalive/session", "GPU worker"},
  };
  for (const auto& [method, path, name] : vendors) {
    auto r = request(port, method, path, method == std::string("GET") ? "" : "{}",
                     {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, 503) << path;
    const std::string error = errorOf(r);
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("not enabled on this server"), std::string::npos) << error;
  }
}

TEST(ApiConfigured, ProviderFlagsAndWorkerFollowTheConfiguration) {
  LocalServer server([](server::ServerConfig& c) {
    c.vendorKeys = {{"decart", "dk-secret"}, {"elevenlabs", "el-secret"}};
    c.gpuWorkerUrl = "https://gpu.example.test";
    c.gpuWorkerToken = "worker-token-of-the-pod";
    c.falLiveModel = "fal-ai/custom-live";
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  auto session = get(server.port(), "/api/auth/session", token);
  ASSERT_EQ(session.status, 200);
  const auto& p = session.json["providers"];
  EXPECT_EQ(p["decart"], true);
  EXPECT_EQ(p["elevenlabs"], true);
  EXPECT_EQ(p["personalive"], true);
  EXPECT_EQ(p["fal"], false);
  EXPECT_EQ(p["simli"], false);
  EXPECT_EQ(p["falLiveModel"], "fal-ai/custom-live");
  EXPECT_EQ(session.json["falLiveModel"], "fal-ai/custom-live");
  EXPECT_EQ(session.body.find("secret"), std::string::npos);  // keys never leave the server

  auto worker = get(server.port(), "/api/personalive/session", token);
  EXPECT_EQ(worker.status, 200);
  EXPECT_EQ(worker.json["baseUrl"], "https://gpu.example.test");
  EXPECT_EQ(worker.json["workerToken"], "worker-token-of-the-pod");
  EXPECT_EQ(session.body.find("worker-token"), std::string::npos);  // only the hand-out names it
  EXPECT_EQ(get(server.port(), "/api/personalive/session", "not-a-session").status, 401);
}

TEST(ApiConfigured, ClosedSignUpRefusesNewAccounts) {
  LocalServer server([](server::ServerConfig& c) { c.openSignUp = false; });
  auto r = postJson(server.port(), "/api/auth/sign-up", {{"email", "ada@example.org"}, {"password", "long enough"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(errorOf(r), "");
}

TEST_F(ApiTest, BadBodiesAnswerAClear4xx) {
  const auto auth = loopback::Headers{{"Authorization", "Bearer " + token}};
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* errorPart;
  } cases[] = {
      {"/api/voices/preview", "", 400, "JSON object"},
      {"/api/voices/preview", "{\"text\": ", 400, "not valid JSON"},
      {"/api/voices/preview", "[\"text\"]", 400, "JSON object"},
      {"/api/voices/preview", "{}", 400, "Missing field \"text\""},
      {"/api/voices/preview", R"({"text": 42})", 400, "must be a string"},
      {"/api/voices/preview", R"({"text": "   "})", 400, "must not be empty"},
      {"/api/voices/preview", R"({"text": "hi", "gender": "robot"})", 400, "gender"},
      {"/api/voices/preview", std::string(40, '[') + std::string(40, ']'), 400, "nested too deeply"},
      {"/api/voices/preview", json{{"text", std::string(501, 'a')}}.dump(), 413, "longer than 500"},
      {"/api/voices/preview", json{{"text", std::string(70000, 'a')}}.dump(), 413, "too large"},
      {"/api/translate/speech", R"({"text": "hi", "skipTranslation": "yes"})", 400, "true or false"},
      {"/api/voices/register", R"({"name": "me", "audioBase64": "%%%"})", 400, "Base64"},
      {"/api/voices/register", json{{"name", "me"}, {"audioBase64", shortClip()}, {"mimeType", "image/png"}}.dump(), 415,
       "audio"},
      {"/api/voices/register", json{{"name", "me"}, {"audioBase64", shortClip()}, {"durationSec", -3}}.dump(), 400,
       "durationSec"},
      {"/api/voices/register", json{{"audioBase64", shortClip()}}.dump(), 400, "name"},
      {"/api/voices/register", json{{"name", " \f\u00a0\u3000\u200b "}, {"audioBase64", shortClip()}}.dump(), 400,
       "must not be empty"},
      {"/api/voices/register", R"({"name": "me", "audioBase64": "AAAA"})", 400, "too short to be audio"},
      {"/api/voices/register", R"({"name": "me", "audioBase64": ""})", 400, "must not be empty"},
      {"/api/talking-video/generate", R"({"scriptText": "hi"})", 400, "imageDataUrl"},
      {"/api/talking-video/generate", R"({"imageDataUrl": "https://x.test/a.png", "scriptText": "hi"})", 400,
       "picture data URL"},
      {"/api/talking-video/generate",
       R"({"imageDataUrl": "data:image/png;base64,AAAA", "scriptText": "hi", "referenceVideoDataUrl": "data:text/plain;base64,AA"})",
       400, "video data URL"},
      {"/api/talking-video/generate", R"({"imageDataUrl": "data:image/png;base64,AAAA"})", 400, "scriptText"},
      // Its large strings are read apart from a document, with the same answers.
      {"/api/talking-video/generate", "", 400, "JSON object"},
      {"/api/talking-video/generate", "{\"imageDataUrl\": ", 400, "not valid JSON"},
      {"/api/talking-video/generate", "[\"imageDataUrl\"]", 400, "JSON object"},
      {"/api/talking-video/generate", "{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}", 400, "nested too deeply"},
      {"/api/talking-video/generate", R"({"imageDataUrl": 42, "scriptText": "hi"})", 400, "\"imageDataUrl\" must be a string"},
      {"/api/talking-video/generate", R"({"imageDataUrl": null, "scriptText": "hi"})", 400, "Missing field \"imageDataUrl\""},
      {"/api/talking-video/generate", R"({"imageDataUrl": " \u3000 ", "scriptText": "hi"})", 400, "must not be empty"},
      {"/api/talking-video/generate", R"({"imageDataUrl": "data:image/png;base64,AAAA", "scriptText": "hi", "referenceVideoDataUrl": []})",
       400, "\"referenceVideoDataUrl\" must be a string"},
      {"/api/talking-video/generate",
       json{{"imageDataUrl", "data:image/png;base64,AAAA"}, {"scriptText", "hi"}, {"styleTheme", std::string(1 << 20, 'a')}}.dump(),
       413, "Field \"styleTheme\" is too large"},
      {"/api/auth/sign-in", R"({"email": "ada@example.org"})", 400, "password"},
  };
  for (const auto& c : cases) {
    auto r = request(port, "POST", c.path, c.body, auth);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_NE(errorOf(r).find(c.errorPart), std::string::npos) << c.path << ": " << errorOf(r);
  }
}

// The texts every field check answers with, whole: the studio shows them as they come.
TEST_F(ApiTest, ARefusedFieldIsNamedInTheServersOwnWords) {
  const auto auth = loopback::Headers{{"Authorization", "Bearer " + token}};
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"/api/voices/preview", "{}", 400, "Missing field \"text\"."},
      {"/api/voices/preview", R"({"text": 42})", 400, "Field \"text\" must be a string."},
      {"/api/voices/preview", R"({"text": " \u3000 "})", 400, "Field \"text\" must not be empty."},
      {"/api/voices/preview", json{{"text", std::string(501, 'a')}}.dump(), 413, "Field \"text\" is longer than 500 characters."},
      {"/api/voices/preview", R"({"text": "hi", "gender": " Robot "})", 400, "Field \"gender\" must be \"female\" or \"male\"."},
      {"/api/translate/speech", R"({"text": "hi", "speak": 1})", 400, "Field \"speak\" must be true or false."},
      {"/api/voices/register", R"({"name": "me", "durationSec": 3601, "audioBase64": "AAAA"})", 400,
       "Field \"durationSec\" must be a number from 0 to 3600."},
      {"/api/talking-video/generate", R"({"imageDataUrl": "data:image/png;base64,AAAA", "scriptText": "hi", "durationSec": "5"})",
       400, "Field \"durationSec\" must be a number from 0 to 600."},
      {"/api/auth/sign-in", json{{"email", std::string(321, 'a')}, {"password", "x"}}.dump(), 413,
       "Field \"email\" is longer than 320 characters."},
      // The first problem is the one told.
      {"/api/voices/preview", R"({"gender": "robot"})", 400, "Field \"gender\" must be \"female\" or \"male\"."},
  };
  for (const auto& c : cases) {
    auto r = request(port, "POST", c.path, c.body, auth);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(errorOf(r), c.error) << c.path << " " << c.body.substr(0, 80);
  }
}

TEST_F(ApiTest, UnknownPathsAndWrongMethods) {
  auto missing = get(port, "/api/nothing-here", token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(errorOf(missing), "");
  auto wrong = get(port, "/api/voices/preview", token);
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "POST");
  EXPECT_EQ(request(port, "POST", "/health").status, 405);
}

TEST_F(ApiTest, PreviewSpeaksWavOfPlausibleLengthAndIsCached) {
  const json body = {{"cartesiaVoiceId", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4"},
                     {"elevenVoiceId", "EXAVITQu4vr4xnSDxMaL"},
                     {"text", kSentence}};
  auto first = postJson(port, "/api/voices/preview", body, token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["audioMimeType"], "audio/wav");
  const Wav wav = decodeWav(first.json["audioBase64"]);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.sampleRate, 22050);
  // Sixteen words at 160 to 185 words a minute, plus pauses.
  EXPECT_GT(wav.seconds, 3.0);
  EXPECT_LT(wav.seconds, 10.0);
  EXPECT_GT(wav.peak, 0.05);  // not silence
  EXPECT_NEAR(first.json["durationSec"].get<double>(), wav.seconds, 0.01);

  auto again = postJson(port, "/api/voices/preview", body, token);
  EXPECT_EQ(again.json["audioBase64"], first.json["audioBase64"]);

  json male = body;
  male["gender"] = "male";
  auto other = postJson(port, "/api/voices/preview", male, token);
  ASSERT_EQ(other.status, 200);
  EXPECT_NE(other.json["audioBase64"], first.json["audioBase64"]);
}

TEST_F(ApiTest, SpeechIsSpokenAsGivenAndTranslationIsRefusedWithoutAProvider) {
  const json spoken = {{"text", "Testing the live voice."}, {"sourceLang", "English"}, {"targetLang", "English"},
                       {"skipTranslation", true}, {"cartesiaVoiceId", "47c38ca4-5f35-497b-b1a3-415245fb35e1"},
                       {"speak", true}};
  auto r = postJson(port, "/api/translate/speech", spoken, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["translatedText"], "Testing the live voice.");
  const Wav wav = decodeWav(r.json["audioBase64"]);
  EXPECT_GT(wav.seconds, 0.8);
  EXPECT_LT(wav.seconds, 5.0);

  json silent = spoken;
  silent["speak"] = false;
  auto quiet = postJson(port, "/api/translate/speech", silent, token);
  EXPECT_EQ(quiet.status, 200);
  EXPECT_FALSE(quiet.json.contains("audioBase64"));

  json translate = spoken;
  translate["skipTranslation"] = false;
  translate["targetLang"] = "Spanish";
  auto refused = postJson(port, "/api/translate/speech", translate, token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(errorOf(refused).find("Translation is not enabled"), std::string::npos);

  translate["targetLang"] = "english";  // nothing to translate
  EXPECT_EQ(postJson(port, "/api/translate/speech", translate, token).status, 200);
}

TEST_F(ApiTest, RegisteredVoicesAreStoredUnderGeneratedNamesAndSpeakForTheirOwnerOnly) {
  const std::string clip = shortClip();
  auto reg = postJson(port, "/api/voices/register",
                      {{"name", "../../my voice.wav"}, {"mimeType", "audio/wav"}, {"durationSec", 12.4},
                       {"audioBase64", clip}},
                      token);
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string voiceId = reg.json["voiceId"];
  EXPECT_EQ(voiceId.rfind("voice-", 0), 0u);
  EXPECT_FALSE(reg.json.contains("cartesiaVoiceId"));
  EXPECT_FALSE(reg.json.contains("elevenVoiceId"));
  EXPECT_TRUE(std::filesystem::exists(server.dataDir() / "voices" / (voiceId + ".wav")));

  const json speech = {{"text", "Hello from my own voice."}, {"skipTranslation", true}, {"voiceId", voiceId},
                       {"speak", true}};
  auto mine = postJson(port, "/api/translate/speech", speech, token);
  EXPECT_EQ(mine.status, 200);
  EXPECT_TRUE(mine.json.contains("audioBase64"));

  const auto otherToken = loopback::signUp(port, "bob@example.org");
  EXPECT_EQ(postJson(port, "/api/translate/speech", speech, otherToken).status, 404);
  json unknown = speech;
  unknown["voiceId"] = "voice-000000000000000000000000";
  EXPECT_EQ(postJson(port, "/api/translate/speech", unknown, token).status, 404);
}

TEST_F(ApiTest, TalkingVideoSpeaksTheScriptForTheLocalPreview) {
  const std::string script = "Welcome to the studio. This clip was rendered on your own machine.";
  json body = {{"imageDataUrl", "data:image/png;base64,iVBORw0KGgo="},
               {"scriptText", script},
               {"modelId", "fal-ai/bytedance/omnihuman/v1.5"},
               {"aspectRatio", "16:9"},
               {"styleTheme", "studio"},
               {"motionIntensity", "natural"},
               {"durationSec", 5},
               {"translateFirst", false},
               {"sourceLang", "English"},
               {"targetLang", "Spanish"},
               {"cartesiaVoiceId", "47c38ca4-5f35-497b-b1a3-415245fb35e1"}};
  auto r = postJson(port, "/api/talking-video/generate", body, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["mode"], "studio-preview");
  EXPECT_FALSE(r.json.contains("videoUrl"));
  EXPECT_EQ(r.json["spokenText"], script);
  EXPECT_EQ(r.json["sourceText"], script);
  EXPECT_TRUE(r.json["voiceProvider"].is_string());
  EXPECT_EQ(r.json["audioMimeType"], "audio/wav");
  const Wav wav = decodeWav(r.json["audioBase64"]);
  EXPECT_NEAR(r.json["durationSec"].get<double>(), wav.seconds, 0.01);
  EXPECT_GT(wav.seconds, 2.5);

  body["translateFirst"] = true;
  auto refused = postJson(port, "/api/talking-video/generate", body, token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(errorOf(refused).find("Translation"), std::string::npos);
}

TEST_F(ApiTest, TalkingVideoTakesAnEighteenMegabyteReferenceClipAndNoMore) {
  auto withClip = [&](std::size_t bytes) {
    const std::string clip(bytes, '\x42');
    const json body = {{"imageDataUrl", "data:image/jpeg;base64,/9j/4AAQ"},
                       {"referenceVideoDataUrl", "data:video/mp4;base64," + server::base64Encode(clip.data(), clip.size())},
                       {"scriptText", "Short line."},
                       {"modelId", "kling/v4/reference-to-video"},
                       {"durationSec", 10}};
    return postJson(port, "/api/talking-video/generate", body, token);
  };
  EXPECT_EQ(withClip(18u << 20).status, 200);
  auto tooBig = withClip((18u << 20) + 64 * 1024);
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_NE(errorOf(tooBig).find("18 MB"), std::string::npos);
}

namespace {

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
  return out;
}

// Sends raw bytes on a fresh connection and reads until the server closes it.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = rawConnect(port);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  std::string answer = readAll(fd);
  ::close(fd);
  return answer;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ApiLimits, ASlowClientIsCutOffAndDoesNotHoldTheServer) {
  LocalServer server([](server::ServerConfig& c) { c.headerTimeout = std::chrono::milliseconds(300); });
  const int slow = rawConnect(server.port());
  const std::string partial = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(slow, partial.data(), partial.size(), 0), ssize_t(partial.size()));
  EXPECT_EQ(get(server.port(), "/health").status, 200);  // others are served meanwhile

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(slow), "");  // closed without an answer
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::close(slow);
}

TEST(ApiLimits, ConnectionsBeyondTheCapAreTurnedAway) {
  LocalServer server([](server::ServerConfig& c) { c.maxConnections = 2; });
  // Both slots hold requests in progress: heads read, bodies still to come.
  const std::string head = requestHead("POST", "/api/auth/sign-in", 100);
  const int a = rawConnect(server.port());
  const int b = rawConnect(server.port());
  for (int fd : {a, b}) ASSERT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto refused = get(server.port(), "/health");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(errorOf(refused).find("capacity"), std::string::npos);
  ::close(a);
  ::close(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get(server.port(), "/health").status, 200);
}

TEST(ApiLimits, AtTheCapTheOldestConnectionStillSendingItsHeadMakesRoom) {
  LocalServer server([](server::ServerConfig& c) { c.maxConnections = 4; });
  const std::string partial = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(rawConnect(server.port(), "127.0.0.2"));
    ASSERT_EQ(::send(slow.back(), partial.data(), partial.size(), 0), ssize_t(partial.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one after another
  }
  EXPECT_EQ(get(server.port(), "/health").status, 200);
  char byte;
  EXPECT_EQ(::recv(slow[0], &byte, 1, 0), 0) << "the oldest slow connection was closed without an answer";
  for (std::size_t i = 1; i < slow.size(); ++i)
    EXPECT_EQ(::recv(slow[i], &byte, 1, MSG_DONTWAIT), -1) << "connection " << i << " was closed too";
  for (int fd : slow) ::close(fd);
}

TEST(ApiLimits, AnOversizedBodyIsRefusedFromItsDeclaredLength) {
  LocalServer server;
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const int fd = rawConnect(server.port());
  // Claims 50 MB but sends none of it: the answer must not wait for the body.
  const std::string head = requestHead("POST", "/api/talking-video/generate", 52428800,
                                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  const std::string answer = readAll(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 60);
  ::close(fd);
}

TEST(ApiLimits, AnUnauthenticatedUploadIsRefusedBeforeItsBody) {
  LocalServer server;
  const int fd = rawConnect(server.port());
  const std::string head = requestHead("POST", "/api/voices/register", 20000000, {{"Content-Type", "application/json"}});
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  const std::string answer = readAll(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer.substr(0, 60);
  ::close(fd);
}

TEST(ApiLimits, UploadsWaitingForContinueGetItOnlyWhenSignedIn) {
  LocalServer server;
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const std::string body = json{{"name", "me"}, {"audioBase64", shortClip()}}.dump();
  auto head = [&](loopback::Headers headers) {
    headers["Content-Type"] = "application/json";
    headers["Expect"] = "100-continue";
    return requestHead("POST", "/api/voices/register", body.size(), headers);
  };

  const int fd = rawConnect(server.port());
  const std::string signedIn = head({{"Authorization", "Bearer " + token}});
  ::send(fd, signedIn.data(), signedIn.size(), 0);
  char buf[256];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, std::size_t(n)).rfind("HTTP/1.1 100 Continue", 0), 0u);
  ::send(fd, body.data(), body.size(), 0);
  ::shutdown(fd, SHUT_WR);
  const std::string answer = readAll(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
  ::close(fd);

  const int anon = rawConnect(server.port());
  const std::string anonymous = head({});
  ::send(anon, anonymous.data(), anonymous.size(), 0);
  const std::string refused = readAll(anon);  // final answer at once, no body awaited
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused.substr(0, 80);
  ::close(anon);
}

TEST(ApiFraming, UnknownTransferCodingsAreRefusedAndWhatFollowsIsNotReadAsARequest) {
  LocalServer server;
  const std::string smuggled = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::pair<const char*, int> cases[] = {
      {"xchunked", 400}, {"chunked, identity", 400}, {"identity", 400}, {"chunked, chunked", 400},
      {"gzip, chunked", 501}, {"chunked\r\nTransfer-Encoding: gzip", 400},
  };
  for (const auto& [coding, status] : cases) {
    const std::string answer = exchange(server.port(), std::string("POST /api/auth/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                                           "Transfer-Encoding: " + coding + "\r\n\r\n0\r\n\r\n" + smuggled);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << coding << ": " << answer.substr(0, 60);
    EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1u) << coding;  // the smuggled request got no answer
  }
  // A chunked body is read as one.
  const std::string body = R"({"email":"ada@example.org","password":"not the right one"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunked = exchange(server.port(), "POST /api/auth/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" +
                                                          std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 401", 0), 0u) << chunked.substr(0, 60);
}

TEST(ApiFraming, BadChunksAndOversizedChunksGetAnAnswer) {
  LocalServer server;
  const std::string head = "POST /api/auth/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<const char*, int> cases[] = {
      {"FFFFFFFFFFFFFFFFFFFFFFFF\r\n", 400}, {"zz\r\nab\r\n", 400}, {"100000\r\n", 413}};
  for (const auto& [chunk, status] : cases) {
    const std::string answer = exchange(server.port(), head + chunk);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << chunk << answer.substr(0, 60);
  }
}

TEST(ApiFraming, TheHostHeaderMustNameThisServer) {
  LocalServer server([](server::ServerConfig& c) { c.allowedHosts.push_back("studio.example.org"); });
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, int> cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200}, {"Host: localhost\r\n", 200}, {"Host: [::1]:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200}, {"Host: studio.example.org\r\n", 200},
      {"Host: rebound.evil.test:" + port + "\r\n", 421}, {"Host: 127.0.0.1.evil.test\r\n", 421},
      {"Host: localhost:http\r\n", 421},       {"", 400},
      {"Host: localhost\r\nHost: evil.test\r\n", 400},
  };
  for (const auto& [host, status] : cases) {
    const std::string answer = exchange(server.port(), "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << host << answer.substr(0, 60);
  }
  // HTTP/1.0 clients may leave it out.
  EXPECT_EQ(exchange(server.port(), "GET /health HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200", 0), 0u);
}

TEST(ServerStart, ABadHostOrABusyPortNamesTheAddress) {
  LocalServer running;
  struct Case {
    std::string host;
    std::uint16_t port;
    std::vector<std::string> parts;
  } cases[] = {
      {"not-an-address", 8787, {"not-an-address:8787", "not an IP address"}},
      {"127.0.0.1", running.port(), {"127.0.0.1:" + std::to_string(running.port()), "in use"}},
      {"::1", running.port(), {"[::1]:" + std::to_string(running.port())}},  // in use, or no IPv6 here
  };
  for (const auto& c : cases) {
    server::ServerConfig config = running.backend().config;
    config.host = c.host;
    config.port = c.port;
    server::HttpServer other(config, running.backend().api);
    if (c.host == "::1") {
      // Some machines have no IPv6 loopback; when they do, the port may well be free there.
      try {
        other.listen();
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.parts[0]), std::string::npos) << e.what();
      }
      continue;
    }
    try {
      other.listen();
      ADD_FAILURE() << c.host << " listened";
    } catch (const std::exception& e) {
      for (const auto& part : c.parts) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
}

TEST(ApiLimits, OneAddressCannotHoldEveryConnection) {
  LocalServer server([](server::ServerConfig& c) {
    c.maxConnections = 8;
    c.maxConnectionsPerAddress = 4;
  });
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(rawConnect(server.port(), "127.0.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The fifth and later were turned away at once with a reason.
  const std::string refused = readAll(held.back());
  EXPECT_EQ(refused.rfind("HTTP/1.1 429", 0), 0u) << refused.substr(0, 60);
  EXPECT_NE(refused.find("your address"), std::string::npos);
  EXPECT_EQ(get(server.port(), "/health").status, 200);  // everyone else is still served
  for (int fd : held) ::close(fd);
}

TEST(ApiPasswords, SignInsWaitInABoundedQueueAndRefuseBeyondIt) {
  LocalServer server(
      [](server::ServerConfig& c) {
        c.passwordThreads = 1;
        c.passwordQueue = 1;
      },
      server::PasswordCost::interactive());
  loopback::signUp(server.port(), "ada@example.org");
  std::vector<loopback::HttpReply> replies(10);
  std::vector<std::thread> burst;
  for (std::size_t i = 0; i < replies.size(); ++i)
    burst.emplace_back([&, i] {
      replies[i] = postJson(server.port(), "/api/auth/sign-in",
                            {{"email", "ada@example.org"}, {"password", "correct horse 1"}});
    });
  for (auto& t : burst) t.join();
  int busy = 0, served = 0;
  for (const auto& r : replies) {
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(r.header("retry-after"), "1");
      EXPECT_NE(errorOf(r).find("try again"), std::string::npos);
    } else {
      EXPECT_TRUE(r.status == 200 || r.status == 429) << r.status;
      ++served;
    }
  }
  EXPECT_GT(busy, 0);
  EXPECT_GE(served, 2);  // the running one and the waiting one
}

TEST(ApiPasswords, SignedInRequestsDoNotWaitBehindSignIns) {
  LocalServer server([](server::ServerConfig& c) { c.passwordThreads = 1; }, server::PasswordCost::interactive());
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  constexpr int kSignIns = 8;
  std::atomic<int> finished{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kSignIns; ++i)
    burst.emplace_back([&, i] {
      // Unknown accounts cost a full hash too.
      postJson(server.port(), "/api/auth/sign-in",
               {{"email", "user" + std::to_string(i) + "@example.org"}, {"password", "not this one"}});
      ++finished;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(get(server.port(), "/api/auth/session", token).status, 200);
  // Hashes run one at a time here; the session check must not have queued behind most of them.
  EXPECT_LE(finished.load(), kSignIns / 2);
  for (auto& t : burst) t.join();
}

TEST_F(ApiTest, AVoiceClipOneByteOverItsCapIsTooLargeNotMalformed) {
  const std::pair<std::size_t, int> sizes[] = {{server::VoiceStore::kMaxClipBytes + 1, 413},
                                               {server::VoiceStore::kMaxClipBytes, 200}};
  for (const auto& [bytes, status] : sizes) {
    std::string clip(bytes, '\x07');
    clip.replace(0, 12, std::string("RIFF\0\0\0\0WAVE", 12));
    auto r = postJson(port, "/api/voices/register",
                      {{"name", "long"}, {"audioBase64", server::base64Encode(clip.data(), clip.size())}}, token);
    EXPECT_EQ(r.status, status) << bytes << ": " << errorOf(r);
    if (status == 413) {
      EXPECT_NE(errorOf(r).find("20 MB"), std::string::npos) << errorOf(r);
    }
  }
}

TEST(ApiSpeech, SpokenLengthIsCappedInCharactersAndSeconds) {
  LocalServer server([](server::ServerConfig& c) {
    c.speechMaxChars = 60;
    c.speechMaxSeconds = 3;
  });
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const std::string digits = "12345678901234567890 98765432109876543210";  // long to say, short to write
  struct Case {
    const char* path;
    json body;
    int status;
    const char* errorPart;
  } cases[] = {
      {"/api/translate/speech", {{"text", std::string(61, 'a')}, {"skipTranslation", true}}, 413, "longer than 60"},
      {"/api/translate/speech", {{"text", digits}, {"skipTranslation", true}}, 413, "longer than 3 seconds"},
      {"/api/voices/preview", {{"text", digits}}, 413, "longer than 3 seconds"},
      {"/api/talking-video/generate", {{"imageDataUrl", "data:image/png;base64,AAAA"}, {"scriptText", digits}}, 413,
       "longer than 3 seconds"},
      {"/api/translate/speech", {{"text", "Short and sweet."}, {"skipTranslation", true}}, 200, ""},
  };
  for (const auto& c : cases) {
    auto r = postJson(server.port(), c.path, c.body, token);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump().substr(0, 60);
    EXPECT_NE(errorOf(r).find(c.errorPart), std::string::npos) << errorOf(r);
    if (c.status == 200) {
      EXPECT_LE(decodeWav(r.json["audioBase64"]).seconds, 3.0);
    }
  }
}
