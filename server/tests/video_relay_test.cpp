// The talking-video endpoint with a video vendor key: the relay to the model (a loopback fake),
// its answers and failures, and the call cancelled when the studio leaves.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_vendor.h"
#include "loopback_client.h"
#include "video_vendor.h"

using namespace brivana;
using loopback::leaveOnceTheVendorIsAsked;
using loopback::LocalServer;
using loopback::LoopbackVendor;
using loopback::postJson;
using loopback::requestHead;
using nlohmann::json;

namespace {

json clipRequest(const std::string& model, const std::string& reference = "") {
  json body = {{"imageDataUrl", "data:image/png;base64,iVBORw0KGgo="},
               {"scriptText", "Hello from the relay."},
               {"modelId", model},
               {"aspectRatio", "9:16"},
               {"styleTheme", "natural"},
               {"motionIntensity", "natural"},
               {"durationSec", 10},
               {"translateFirst", false},
               {"sourceLang", "English"},
               {"targetLang", "Spanish"}};
  if (!reference.empty()) body["referenceVideoDataUrl"] = reference;
  return body;
}

std::unique_ptr<LocalServer> serverFor(const std::string& vendorUrl) {
  return std::make_unique<LocalServer>([&](server::ServerConfig& c) {
    c.vendorKeys["fal"] = "fal-test-key";
    c.videoVendorUrl = vendorUrl + "/";
  });
}

TEST(VideoRelay, SendsTheModelItsInputsAndAnswersWithTheVideo) {
  LoopbackVendor vendor;
  vendor.replyToOthers({200, "application/json", R"({"video":{"url":"http://127.0.0.1:9/clip.mp4"}})"});
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  const auto r = postJson(server->port(), "/api/talking-video/generate", clipRequest("fal-ai/bytedance/omnihuman/v1.5"), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["mode"], "cloud-fal");
  EXPECT_EQ(r.json["videoUrl"], "http://127.0.0.1:9/clip.mp4");
  EXPECT_EQ(r.json["model"], "fal-ai/bytedance/omnihuman/v1.5");
  EXPECT_EQ(r.json["usedReferenceVideo"], false);
  EXPECT_GT(r.json["durationSec"].get<double>(), 0.5);  // a lip-sync clip is as long as its speech
  EXPECT_TRUE(r.json["audioBase64"].is_string());

  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/fal-ai/bytedance/omnihuman/v1.5");
  EXPECT_EQ(seen[0].version, 11u);
  EXPECT_EQ(seen[0].header("authorization"), "Key fal-test-key");
  const json input = json::parse(seen[0].body);
  EXPECT_EQ(input["image_url"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(input["prompt"], "Hello from the relay.");
  EXPECT_EQ(input["audio_url"].get<std::string>().rfind("data:audio/wav;base64,UklG", 0), 0u);
  EXPECT_FALSE(input.contains("video_url"));
}

TEST(VideoRelay, AReferenceModelGetsTheClipLengthFormatAndMotion) {
  LoopbackVendor vendor;
  vendor.replyToOthers({200, "application/json", R"({"video":{"url":"https://cdn.test/v.mp4"}})"});
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  const auto r = postJson(server->port(), "/api/talking-video/generate",
                          clipRequest("kling/v4/reference-to-video", "data:video/mp4;base64,AAAA"), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["usedReferenceVideo"], true);
  EXPECT_EQ(r.json["durationSec"], 10);
  ASSERT_EQ(vendor.seen().size(), 1u);
  const json input = json::parse(vendor.seen()[0].body);
  EXPECT_EQ(input["video_url"], "data:video/mp4;base64,AAAA");
  EXPECT_EQ(input["duration"], "10");
  EXPECT_EQ(input["aspect_ratio"], "9:16");
  EXPECT_FALSE(input.contains("audio_url"));
}

TEST(VideoRelay, EscapedAndRepeatedMembersReachTheModelAsTheyDecode) {
  LoopbackVendor vendor;
  vendor.replyToOthers({200, "application/json", R"({"video":{"url":"https://cdn.test/v.mp4"}})"});
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  json request = clipRequest("kling/v4/reference-to-video");
  request.erase("imageDataUrl");
  request["scriptText"] = "Say \"hi\"\n\\ to \u00e9ve.";
  // As another JSON writer may send them: escaped solidus and Unicode escapes, and a member given twice,
  // of which the last counts.
  std::string body = request.dump();
  body.insert(1, R"("imageDataUrl":"data:image/gif;base64,first","imageDataUrl":"data:image\/png;base64,\u0041B==",)"
                 R"("referenceVideoDataUrl":"data:video\/mp4;base64,AA\u0041A",)");
  const auto r = loopback::request(server->port(), "POST", "/api/talking-video/generate", body,
                                   {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(vendor.seen().size(), 1u);
  const json input = json::parse(vendor.seen()[0].body);
  EXPECT_EQ(input["image_url"], "data:image/png;base64,AB==");
  EXPECT_EQ(input["video_url"], "data:video/mp4;base64,AAAA");
  EXPECT_EQ(input["prompt"], "Say \"hi\"\n\\ to \u00e9ve.");
}

TEST(VideoRelay, VendorFailuresAreClearErrors) {
  struct Case {
    int status;
    std::string answer;
    std::string error;
  } cases[] = {
      {500, R"({"detail":"Out of credits"})", "The video service refused the clip (500)."},
      {200, R"({"video":{}})", "The video service answered without a video."},
      {200, "not json", "The video service answered without a video."},
  };
  for (const auto& c : cases) {
    LoopbackVendor vendor;
    vendor.replyToOthers({c.status, "application/json", c.answer});
    auto server = serverFor(vendor.url());
    const auto token = loopback::signUp(server->port(), "ada@example.org");
    const auto r = postJson(server->port(), "/api/talking-video/generate", clipRequest("alibaba/wan-3.0/image-to-video"), token);
    EXPECT_EQ(r.status, 502) << c.answer;
    EXPECT_EQ(r.json.value("error", ""), c.error);
    EXPECT_EQ(r.body.find("fal-test-key"), std::string::npos);
  }
  // Nobody listening, and a model the studio does not know.
  auto server = serverFor("http://127.0.0.1:1");
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  auto r = postJson(server->port(), "/api/talking-video/generate", clipRequest("fal-ai/bytedance/omnihuman/v1.5"), token);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json.value("error", ""), "The video service could not be reached. Try again later.");
  r = postJson(server->port(), "/api/talking-video/generate", clipRequest("someone/else"), token);
  EXPECT_EQ(r.status, 400);
}

TEST(VideoRelay, AStudioThatLeavesTakesTheVendorCallWithIt) {
  LoopbackVendor vendor;
  vendor.hold("/fal-ai/bytedance/omnihuman/v1.5");
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  const std::string body = clipRequest("fal-ai/bytedance/omnihuman/v1.5").dump();
  const std::string head = requestHead("POST", "/api/talking-video/generate", body.size(),
                                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  // The relay reaches the vendor, then the studio goes away.
  ASSERT_NO_FATAL_FAILURE(leaveOnceTheVendorIsAsked(vendor, server->port(), head + body));
  EXPECT_TRUE(vendor.hungUpWithin(std::chrono::seconds(3)));
}

TEST(VideoVendorInput, FollowsTheModelsKind) {
  server::VideoJob job{"m", "lip-sync", "data:image/png;base64,A", "", "data:audio/wav;base64,B", "Hi", "1:1", 5};
  EXPECT_EQ(json::parse(server::vendorInput(job)),
            (json{{"image_url", "data:image/png;base64,A"}, {"prompt", "Hi"}, {"audio_url", "data:audio/wav;base64,B"}}));
  job.mode = "cinema-i2v";
  job.referenceDataUrl = "data:video/webm;base64,C";
  EXPECT_EQ(json::parse(server::vendorInput(job)), (json{{"image_url", "data:image/png;base64,A"},
                                           {"prompt", "Hi"},
                                           {"duration", "5"},
                                           {"aspect_ratio", "1:1"},
                                           {"video_url", "data:video/webm;base64,C"}}));
  job.prompt = "a \"b\" \\ c\n\x01\x1f \xC3\xA9";
  EXPECT_EQ(json::parse(server::vendorInput(job))["prompt"], job.prompt);
  EXPECT_EQ(server::vendorVideoUrl(json{{"video", {{"url", "https://v"}}}}), "https://v");
  EXPECT_FALSE(server::vendorVideoUrl(json{{"video", {{"url", ""}}}}));
  EXPECT_FALSE(server::vendorVideoUrl(json::array()));
}

}  // namespace
