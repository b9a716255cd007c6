// A vendor that echoes its key into every field and header of every answer, success or refusal:
// nothing of it may reach an answer of the server or the server's log.
#include <gtest/gtest.h>

#include "encoding.h"
#include "fake_vendor.h"
#include "loopback_client.h"
#include "speech.h"

using namespace brivana;
using loopback::LocalServer;
using loopback::LoopbackVendor;
using nlohmann::json;

namespace {

constexpr const char* kKey = "echoed-secret-key-42";
constexpr const char* kPicture = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";

std::string phraseBase64() {
  const std::string wav = server::encodeWav(std::vector<std::int16_t>(2400, 1000), 24000);
  return server::base64Encode(wav.data(), wav.size());
}

// The fields the relays hand on (the credential, voice, description or address the vendor made)
// hold the vendor's own values; every other field carries the key.
std::string echoingBody() {
  const std::string key = kKey;
  return json{{"apiKey", "ek_issued"},
              {"expiresAt", "2027-01-04T12:00:00Z"},
              {"session_token", "simli-session"},
              {"voice_id", "el-clone-7"},
              {"output", "A person with short hair."},
              {"images", {{{"url", "https://v3.fal.media/anchor.jpg"}, {"content_type", key}}}},
              {"video", {{"url", "https://v3.fal.media/clip.mp4"}, {"file_name", key}}},
              {"permissions", {{"key", key}}},
              {"detail", "invalid key " + key},
              {"error", key},
              {"message", key},
              {"warning", key}}
      .dump();
}

TEST(VendorEcho, NoVendorTextOrHeaderReachesAnAnswerOrTheLog) {
  LoopbackVendor vendor;
  LocalServer server{[&](server::ServerConfig& c) {
    for (const char* name : {"elevenlabs", "cartesia", "decart", "simli", "fal"})
      c.vendorKeys[name] = kKey;
    for (const char* name : {"elevenlabs", "cartesia", "decart", "simli", "fal", "falRest"})
      c.vendorBaseUrls[name] = vendor.url();
    c.videoVendorUrl = vendor.url();
  }};
  const auto token = loopback::signUp(server.port(), "ada@example.org");

  const std::pair<const char*, json> calls[] = {
      {"/api/voices/preview", {{"elevenVoiceId", "el-voice"}, {"text", "Hello."}}},
      {"/api/voices/preview", {{"cartesiaVoiceId", "ca-voice"}, {"text", "Hello."}}},
      {"/api/translate/speech",
       {{"text", "Hi."}, {"skipTranslation", true}, {"cartesiaVoiceId", "ca-voice"}}},
      {"/api/voice/speech-to-speech",
       {{"audioBase64", phraseBase64()}, {"audioMimeType", "audio/wav"}}},
      {"/api/voices/register", {{"name", "mine"}, {"audioBase64", phraseBase64()}}},
      {"/api/talking-video/generate",
       {{"imageDataUrl", kPicture},
        {"scriptText", "Hello."},
        {"modelId", "fal-ai/bytedance/omnihuman/v1.5"}}},
      {"/api/decart/token", {{"model", "lucy-2.6"}}},
      {"/api/simli/token", json::object()},
      {"/api/fal/realtime-token", {{"app", "fal-ai/flux-2/klein/realtime"}}},
      {"/api/fal/describe-avatar", {{"avatarImageDataUrl", kPicture}}},
      {"/api/fal/eden-anchor",
       {{"webcamFrameDataUrl", kPicture}, {"avatarImageDataUrl", kPicture}}},
  };
  const std::string key = kKey;
  const LoopbackVendor::Reply answers[] = {
      {200,
       "audio/mpeg; name=" + key,
       echoingBody(),
       {{"X-Request-Key", key}, {"Set-Cookie", "k=" + key}}},
      {200, key, "ID3" + key, {{"X-Request-Key", key}}},
      {401, "application/json; " + key, echoingBody(), {{"WWW-Authenticate", key}}},
      {500, "text/plain", key, {{"X-Request-Key", key}}},
  };
  testing::internal::CaptureStderr();
  std::vector<std::string> leaks;
  for (const auto& answer : answers) {
    vendor.replyToOthers(answer);
    for (const auto& [path, body] : calls) {
      const auto r = loopback::postJson(server.port(), path, body, token);
      std::string seen = r.body;
      for (const auto& [name, value] : r.headers) seen += "\n" + name + ": " + value;
      if (seen.find(kKey) != std::string::npos)
        leaks.push_back(std::string(path) + " (vendor " + std::to_string(answer.status) +
                        "): " + seen.substr(0, 300));
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& leak : leaks) ADD_FAILURE() << "the vendor's key reached the studio: " << leak;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_GE(vendor.seen().size(), std::size(calls) * std::size(answers) - 4)
      << "the relays reached the vendor";
}

// An audio answer is named by a type of the server's own list.
TEST(VendorEcho, AudioTypesComeFromAFixedList) {
  LoopbackVendor vendor;
  LocalServer server{[&](server::ServerConfig& c) {
    c.vendorKeys["elevenlabs"] = kKey;
    c.vendorBaseUrls["elevenlabs"] = vendor.url();
  }};
  const auto token = loopback::signUp(server.port(), "ada@example.org");
  const std::pair<std::string, const char*> types[] = {
      {"audio/mpeg", "audio/mpeg"},         {"Audio/WAV; charset=binary", "audio/wav"},
      {"audio/ogg", "audio/ogg"},           {"text/html", "audio/mpeg"},
      {"audio/mpeg\r\nX: y", "audio/mpeg"}, {"", "audio/mpeg"},
      {"audio/x-evil", "audio/mpeg"},
  };
  for (const auto& [vendorType, studioType] : types) {
    vendor.replyToOthers({200, vendorType, "ID3-audio"});
    const auto r = loopback::postJson(server.port(), "/api/voice/speech-to-speech",
                                      {{"audioBase64", phraseBase64()}}, token);
    ASSERT_EQ(r.status, 200) << vendorType << ": " << r.body;
    EXPECT_EQ(r.json["audioMimeType"], studioType) << vendorType;
  }
}

}  // namespace
