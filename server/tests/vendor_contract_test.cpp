// The vendor call table against the vendors' loopback fakes (web/e2e/support/vendorApis.mjs, each
// written from its vendor's reference): every row the backend sends is made by its relay and
// accepted, and the same call with the key, method, path or body wrong is refused, as the vendor
// would refuse it.
#include <gtest/gtest.h>

#include <regex>

#include "encoding.h"
#include "loopback_client.h"
#include "vendor_fakes.h"
#include "speech.h"
#include "vendor_calls.h"

using namespace brivana;
using loopback::LocalServer;
using nlohmann::json;
using server::VendorBody;
using server::VendorCallId;
using loopback::kKeys;
using loopback::VendorFakes;

namespace {

std::string phraseBase64() {
  const std::string wav = server::encodeWav(std::vector<std::int16_t>(4800, 900), 24000);
  return server::base64Encode(wav.data(), wav.size());
}

// The studio's request that makes each row's call.
struct Drive {
  const char* path;
  json body;
};
std::optional<Drive> driveFor(VendorCallId id) {
  const std::string picture = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";
  switch (id) {
    case VendorCallId::DecartClientToken:
      return Drive{"/api/decart/token", {{"model", "lucy-2.6"}}};
    case VendorCallId::SimliSessionToken:
    case VendorCallId::SimliIceServers:
      return Drive{"/api/simli/token", json::object()};
    case VendorCallId::FalRealtimeToken:
      return Drive{"/api/fal/realtime-token", {{"app", "fal-ai/flux-2/klein/realtime"}}};
    case VendorCallId::FalDescribeAvatar:
      return Drive{"/api/fal/describe-avatar", {{"avatarImageDataUrl", picture}}};
    case VendorCallId::FalEdenAnchor:
      return Drive{"/api/fal/eden-anchor",
                   {{"webcamFrameDataUrl", picture}, {"avatarImageDataUrl", picture}}};
    case VendorCallId::FalTalkingVideo:
      return Drive{"/api/talking-video/generate",
                   {{"imageDataUrl", picture},
                    {"scriptText", "Hello."},
                    {"modelId", "fal-ai/bytedance/omnihuman/v1.5"}}};
    case VendorCallId::ElevenLabsSpeech:
      return Drive{"/api/voices/preview",
                   {{"elevenVoiceId", "el-voice"}, {"text", "Hello there."}}};
    case VendorCallId::ElevenLabsSpeechToSpeech:
      return Drive{"/api/voice/speech-to-speech",
                   {{"audioBase64", phraseBase64()}, {"audioMimeType", "audio/wav"}}};
    case VendorCallId::ElevenLabsAddVoice:
      return Drive{"/api/voices/register",
                   {{"name", "mine"}, {"mimeType", "audio/wav"}, {"audioBase64", phraseBase64()}}};
    case VendorCallId::CartesiaSpeech:
      return Drive{"/api/voices/preview",
                   {{"cartesiaVoiceId", "ca-voice"}, {"text", "Hello there."}}};
    default:
      return std::nullopt;  // made by the studio through the fal proxy
  }
}

// The row's documented path as a pattern, its placeholders standing for any segment.
std::regex pathPattern(const server::VendorCallRow& row) {
  std::string url = row.url;
  std::string path = url.substr(url.find('/', url.find("://") + 3));
  path = path.substr(0, path.find('?'));
  std::string pattern;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{') {
      i = path.find('}', i);
      pattern += ".+";
    } else if (std::string("./?+*()[]^$|\\").find(path[i]) != std::string::npos) {
      pattern += std::string("\\") + path[i];
    } else {
      pattern += path[i];
    }
  }
  return std::regex(pattern);
}

std::string baseFor(const server::VendorCallRow& row, const VendorFakes& fakes) {
  const std::string base = row.base;
  return base == "videoVendorUrl" ? fakes.url("fal") : fakes.url(base);
}

struct ContractTest : ::testing::Test {
  VendorFakes fakes;
  std::unique_ptr<LocalServer> server;
  std::string token;

  void SetUp() override {
    ASSERT_TRUE(fakes.running()) << "the vendor fakes did not start (node " << BRIVANA_VENDOR_APIS
                                 << ")";
    server = std::make_unique<LocalServer>([&](server::ServerConfig& c) { loopback::useVendorFakes(c, fakes); });
    token = loopback::signUp(server->port(), "contract@example.org");
  }
};

TEST_F(ContractTest, EveryRelayedCallIsOneTheVendorAccepts) {
  for (const auto& row : server::vendorCalls()) {
    const auto drive = driveFor(row.id);
    if (std::string(row.base).empty()) {
      EXPECT_FALSE(drive) << row.url;
      continue;  // the studio's own calls through the proxy; the bridge's fake holds them to fal's
                 // contract
    }
    ASSERT_TRUE(drive) << "no studio request makes the call " << row.url;
    const auto before = fakes.calls().size();
    const auto r = loopback::postJson(server->port(), drive->path, drive->body, token);
    EXPECT_EQ(r.status, 200) << row.url << ": " << r.body;
    EXPECT_FALSE(r.json.contains("warning")) << row.url << ": " << r.body;
    const auto calls = fakes.calls();
    const auto pattern = pathPattern(row);
    bool accepted = false;
    for (std::size_t i = before; i < calls.size(); ++i) {
      const auto& call = calls[i];
      if (call["vendor"] !=
          std::string(row.base == std::string("videoVendorUrl") ? "fal" : row.base))
        continue;
      if (call["method"] != row.method ||
          !std::regex_match(call["path"].get<std::string>(), pattern))
        continue;
      accepted = call["status"].get<int>() < 300;
      EXPECT_TRUE(accepted) << row.url << " was refused with " << call["status"];
    }
    EXPECT_TRUE(accepted) << row.url << " never reached its vendor: " << calls.dump();
  }
}

TEST_F(ContractTest, TheFakesRefuseACallWithItsKeyMethodPathOrBodyWrong) {
  for (const auto& row : server::vendorCalls()) {
    if (std::string(row.base).empty()) continue;
    const std::string vendor = row.vendor;
    // A voice id, or a model fal publishes.
    std::vector<std::string> values;
    for (const char* at = row.url; (at = std::strchr(at, '{')); ++at)
      values.push_back(vendor == "fal" ? "fal-ai/bytedance/omnihuman/v1.5" : "voice-1");
    const auto base = baseFor(row, fakes);
    // The valid shape of the body matters little here: each case breaks one thing and the vendor
    // must refuse it before it reads further.
    const auto call = [&] {
      return server::prepareVendorCall(row.id, base, kKeys.at(vendor), values);
    };
    const auto send = [](server::VendorCall c) { return server::callVendor(c).status; };

    auto noKey = call();
    noKey.headers.erase(row.auth.header);
    EXPECT_GE(send(noKey), 400) << row.url << " without its key header";
    auto wrongKey = call();
    server::authorizeVendorCall(wrongKey, row.auth, "not-the-key");
    EXPECT_GE(send(wrongKey), 400) << row.url << " with another key";
    auto wrongMethod = call();
    wrongMethod.method = std::string(row.method) == "GET" ? "POST" : "GET";
    wrongMethod.contentType.clear();
    EXPECT_GE(send(wrongMethod), 400) << row.url << " with " << wrongMethod.method;
    auto wrongPath = call();
    wrongPath.target = "/v0" + wrongPath.target;
    EXPECT_EQ(send(wrongPath), 404) << row.url << " on another path";
    if (row.body != VendorBody::None) {
      auto wrongBody = call();
      if (row.body == VendorBody::Multipart) {
        const auto form = server::multipartForm({{"unrelated", "x", "", ""}}, "contract-boundary");
        wrongBody.contentType = form.contentType;
        wrongBody.body = form.body;
      } else {
        wrongBody.body = "[]";
      }
      const int status = send(wrongBody);
      EXPECT_TRUE(status == 400 || status == 422)
          << row.url << " with a body of the wrong shape: " << status;
    }
  }
}

}  // namespace

namespace {

// The route the studio once offered Eden's session on: fal publishes no such endpoint, so fal's run
// host answers 404 through the proxy, as it would in the field.
TEST_F(ContractTest, FalRefusesTheOldEdenRouteThroughTheProxy) {
  const auto reply = loopback::request(
      server->port(), "POST", "/api/fal/proxy", R"({"sdp":"v=0","type":"offer"})",
      {{"Authorization", "Bearer " + token},
       {"Content-Type", "application/json"},
       {"x-fal-target-url", fakes.url("fal") + "/vast/eden-live-14b-video/webrtc"}});
  EXPECT_EQ(reply.status, 404) << reply.body;
}

}  // namespace
