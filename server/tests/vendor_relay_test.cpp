// The ElevenLabs relays against a loopback fake of the vendor that records what it is sent.
#include <gtest/gtest.h>

#include "encoding.h"
#include "fake_vendor.h"
#include "loopback_client.h"
#include "speech.h"

using namespace brivana;
using loopback::errorOf;
using loopback::LocalServer;
using loopback::LoopbackVendor;
using loopback::postJson;
using nlohmann::json;

namespace {

std::string phraseBase64() {
  const std::string wav = server::encodeWav(std::vector<std::int16_t>(2400, 1000), 24000);
  return server::base64Encode(wav.data(), wav.size());
}

struct RelayTest : ::testing::Test {
  RelayTest() { vendor.replyToOthers({200, "audio/mpeg", "ID3-converted-audio"}); }
  LoopbackVendor vendor;
  LocalServer server{[this](server::ServerConfig& c) {
    c.vendorKeys = {{"elevenlabs", "el-secret-key"}, {"cartesia", "ca-secret-key"}};
    c.vendorBaseUrls["elevenlabs"] = vendor.url();
    c.vendorBaseUrls["cartesia"] = vendor.url();
  }};
  std::string token = loopback::signUp(server.port(), "ada@example.org");
};

TEST_F(RelayTest, SpeechToSpeechSendsThePhraseToTheVendorAndReturnsItsAudio) {
  auto r = postJson(server.port(), "/api/voice/speech-to-speech",
                    {{"audioBase64", phraseBase64()}, {"audioMimeType", "audio/wav"}, {"voiceId", "el-voice_1"},
                     {"accentSearch", "british"}, {"gender", "female"}},
                    token);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto audio = server::base64Decode(r.json["audioBase64"].get<std::string>(), 1 << 20);
  ASSERT_TRUE(audio);
  EXPECT_EQ(std::string(audio->begin(), audio->end()), "ID3-converted-audio");
  EXPECT_EQ(r.json["audioMimeType"], "audio/mpeg");
  EXPECT_EQ(r.body.find("el-secret-key"), std::string::npos);

  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/speech-to-speech/el-voice_1?output_format=mp3_44100_128");
  EXPECT_EQ(seen[0].header("xi-api-key"), "el-secret-key");
  EXPECT_EQ(seen[0].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto wav = server::base64Decode(phraseBase64(), 1 << 20);
  EXPECT_NE(seen[0].body.find(std::string(wav->begin(), wav->end())), std::string::npos) << "the phrase itself is sent";
  EXPECT_NE(seen[0].body.find("name=\"audio\"; filename=\"phrase.wav\""), std::string::npos);
  EXPECT_NE(seen[0].body.find("eleven_multilingual_sts_v2"), std::string::npos);
}

TEST_F(RelayTest, RefusalsAreClearAndNothingUnsafeReachesTheVendor) {
  const struct {
    json body;
    int status;
    const char* error;
  } cases[] = {
      {{{"audioBase64", server::base64Encode("%PDF-1.7 not audio", 18)}, {"gender", "male"}}, 415, "not an audio file"},
      {{{"audioBase64", "***"}, {"gender", "male"}}, 400, "audioBase64"},
      {{{"audioBase64", phraseBase64()}, {"voiceId", "../../v1/user"}}, 400, "voiceId"},
      {{{"gender", "male"}}, 400, "audioBase64"},
  };
  for (const auto& c : cases) {
    auto r = postJson(server.port(), "/api/voice/speech-to-speech", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_NE(errorOf(r).find(c.error), std::string::npos) << errorOf(r);
  }
  EXPECT_TRUE(vendor.seen().empty());

  vendor.replyToOthers({401, "application/json", R"({"detail":"invalid api key el-secret-key"})"});
  auto refused = postJson(server.port(), "/api/voice/speech-to-speech", {{"audioBase64", phraseBase64()}}, token);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(errorOf(refused), "ElevenLabs speech-to-speech failed (401).");
  EXPECT_EQ(refused.body.find("el-secret-key"), std::string::npos) << "the vendor's answer is not passed on";
  EXPECT_EQ(vendor.seen().back().target.rfind("/v1/speech-to-speech/pNInz6obpgDQGcFmaJgB", 0), 0u)
      << "no voice named: the vendor's stock voice";
}

TEST_F(RelayTest, RegistrationStoresTheClipAndClonesItWithTheVendor) {
  vendor.replyToOthers({200, "application/json", R"({"voice_id":"el-clone-7"})"});
  auto r = postJson(server.port(), "/api/voices/register",
                    {{"name", "my voice"}, {"mimeType", "audio/wav"}, {"durationSec", 3}, {"audioBase64", phraseBase64()}},
                    token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["voiceId"].get<std::string>().rfind("voice-", 0), 0u);
  EXPECT_EQ(r.json["elevenVoiceId"], "el-clone-7");
  ASSERT_EQ(vendor.seen().size(), 1u);
  EXPECT_EQ(vendor.seen()[0].target, "/v1/voices/add");
  EXPECT_NE(vendor.seen()[0].body.find("name=\"files\"; filename=\"voice.wav\""), std::string::npos);

  vendor.replyToOthers({500, "text/plain", "boom"});
  auto stored = postJson(server.port(), "/api/voices/register",
                         {{"name", "again"}, {"audioBase64", phraseBase64()}}, token);
  ASSERT_EQ(stored.status, 200) << "the clip is kept even when the clone fails";
  EXPECT_FALSE(stored.json.contains("elevenVoiceId"));
  EXPECT_EQ(stored.json["warning"], "ElevenLabs voice cloning failed (500).");
}

TEST_F(RelayTest, PreviewsAndSpeechComeFromTheVendorThatHasTheVoice) {
  auto preview = postJson(server.port(), "/api/voices/preview",
                          {{"elevenVoiceId", "el-voice"}, {"cartesiaVoiceId", "ca-voice"}, {"text", "Hello there."}}, token);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json["voiceProvider"], "elevenlabs");
  EXPECT_EQ(preview.json["audioMimeType"], "audio/mpeg");
  auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/text-to-speech/el-voice?output_format=mp3_44100_128");
  EXPECT_EQ(seen[0].header("xi-api-key"), "el-secret-key");
  EXPECT_EQ(json::parse(seen[0].body)["text"], "Hello there.");

  auto speech = postJson(server.port(), "/api/translate/speech",
                         {{"text", "Live words."}, {"skipTranslation", true}, {"cartesiaVoiceId", "ca-voice"}, {"speak", true}},
                         token);
  ASSERT_EQ(speech.status, 200) << speech.body;
  EXPECT_EQ(speech.json["voiceProvider"], "cartesia");
  EXPECT_EQ(speech.json["translatedText"], "Live words.");
  seen = vendor.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/tts/bytes");
  EXPECT_EQ(seen[1].header("x-api-key"), "ca-secret-key");
  const auto body = json::parse(seen[1].body);
  EXPECT_EQ(body["transcript"], "Live words.");
  EXPECT_EQ(body["voice"]["id"], "ca-voice");

  vendor.replyToOthers({500, "text/plain", "down"});
  auto failed = postJson(server.port(), "/api/voices/preview", {{"elevenVoiceId", "el-voice"}, {"text", "Hi."}}, token);
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(errorOf(failed), "ElevenLabs speech failed (500).");
}

TEST(RelayUnconfigured, WithoutAKeyRegistrationOnlyStoresAndNotAudioIsRefused) {
  LocalServer server;
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  auto r = postJson(server.port(), "/api/voices/register", {{"name", "mine"}, {"audioBase64", phraseBase64()}}, token);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json.contains("elevenVoiceId"));
  EXPECT_FALSE(r.json.contains("warning"));
  std::string text(400, 'x');
  auto notAudio = postJson(server.port(), "/api/voices/register",
                           {{"name", "notes.txt"}, {"audioBase64", server::base64Encode(text.data(), text.size())}}, token);
  EXPECT_EQ(notAudio.status, 415);
  EXPECT_NE(errorOf(notAudio).find("not an audio file"), std::string::npos) << errorOf(notAudio);
}

}  // namespace
