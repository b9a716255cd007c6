// The talking-video endpoint with a video vendor key: the relay to the model (a loopback fake),
// its answers and failures, and the call cancelled when the studio leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_client.h"
#include "video_vendor.h"

using namespace brivana;
using loopback::LocalServer;
using loopback::postJson;
using nlohmann::json;

namespace {

// A video vendor on loopback: answers each POST with a fixed status and body, or, when told to
// hold, keeps the connection open until the client closes it.
class FakeVendor {
 public:
  FakeVendor(int status, std::string answer, bool hold = false) : status_(status), answer_(std::move(answer)), hold_(hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeVendor() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  // Whether the relay hung up on a held request within the time.
  bool hungUpWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hungUp_; });
  }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string received;
    char buffer[65536];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || received.size() < want) {
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, std::size_t(n));
      const auto end = received.find("\r\n\r\n");
      const auto length = received.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && want == std::string::npos)
        want = end + 4 + std::stoul(received.substr(length + 16));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = received;
    }
    if (hold_) {
      const bool closed = ::recv(fd, buffer, 1, 0) == 0;  // blocks until the relay hangs up
      std::lock_guard lock(mutex_);
      hungUp_ = closed;
      changed_.notify_all();
    } else {
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(answer_.size()) + "\r\nConnection: close\r\n\r\n" + answer_;
      ::send(fd, reply.data(), reply.size(), 0);
    }
    ::close(fd);
  }

  int status_;
  std::string answer_;
  bool hold_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string request_;
  bool hungUp_ = false;
};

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

json bodyOf(const std::string& httpRequest) { return json::parse(httpRequest.substr(httpRequest.find("\r\n\r\n") + 4)); }

std::unique_ptr<LocalServer> serverFor(const std::string& vendorUrl) {
  return std::make_unique<LocalServer>([&](server::ServerConfig& c) {
    c.vendorKeys["fal"] = "fal-test-key";
    c.videoVendorUrl = vendorUrl + "/";
  });
}

TEST(VideoRelay, SendsTheModelItsInputsAndAnswersWithTheVideo) {
  FakeVendor vendor(200, R"({"video":{"url":"http://127.0.0.1:9/clip.mp4"}})");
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

  const std::string sent = vendor.request();
  EXPECT_EQ(sent.rfind("POST /fal-ai/bytedance/omnihuman/v1.5 HTTP/1.1\r\n", 0), 0u) << sent.substr(0, 80);
  EXPECT_NE(sent.find("Authorization: Key fal-test-key\r\n"), std::string::npos);
  const json input = bodyOf(sent);
  EXPECT_EQ(input["image_url"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(input["prompt"], "Hello from the relay.");
  EXPECT_EQ(input["audio_url"].get<std::string>().rfind("data:audio/wav;base64,UklG", 0), 0u);
  EXPECT_FALSE(input.contains("video_url"));
}

TEST(VideoRelay, AReferenceModelGetsTheClipLengthFormatAndMotion) {
  FakeVendor vendor(200, R"({"video":{"url":"https://cdn.test/v.mp4"}})");
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  const auto r = postJson(server->port(), "/api/talking-video/generate",
                          clipRequest("kling/v4/reference-to-video", "data:video/mp4;base64,AAAA"), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["usedReferenceVideo"], true);
  EXPECT_EQ(r.json["durationSec"], 10);
  const json input = bodyOf(vendor.request());
  EXPECT_EQ(input["video_url"], "data:video/mp4;base64,AAAA");
  EXPECT_EQ(input["duration"], "10");
  EXPECT_EQ(input["aspect_ratio"], "9:16");
  EXPECT_FALSE(input.contains("audio_url"));
}

TEST(VideoRelay, VendorFailuresAreClearErrors) {
  struct Case {
    int status;
    std::string answer;
    std::string error;
  } cases[] = {
      {500, R"({"detail":"Out of credits"})", "The video service refused the clip (500): Out of credits"},
      {200, R"({"video":{}})", "The video service answered without a video."},
      {200, "not json", "The video service answered without a video."},
  };
  for (const auto& c : cases) {
    FakeVendor vendor(c.status, c.answer);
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
  FakeVendor vendor(200, "", /*hold=*/true);
  auto server = serverFor(vendor.url());
  const auto token = loopback::signUp(server->port(), "ada@example.org");
  const std::string body = clipRequest("fal-ai/bytedance/omnihuman/v1.5").dump();
  const std::string head = "POST /api/talking-video/generate HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string message = head + body;
  ASSERT_EQ(::send(fd, message.data(), message.size(), 0), ssize_t(message.size()));
  // The relay reaches the vendor, then the studio goes away.
  for (int i = 0; i < 100 && vendor.request().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(vendor.request().empty());
  ::close(fd);
  EXPECT_TRUE(vendor.hungUpWithin(std::chrono::seconds(3)));
}

TEST(VideoVendorInput, FollowsTheModelsKind) {
  server::VideoJob job{"m", "lip-sync", "data:image/png;base64,A", "", "data:audio/wav;base64,B", "Hi", "1:1", 5};
  EXPECT_EQ(server::vendorInput(job),
            (json{{"image_url", "data:image/png;base64,A"}, {"prompt", "Hi"}, {"audio_url", "data:audio/wav;base64,B"}}));
  job.mode = "cinema-i2v";
  job.referenceDataUrl = "data:video/webm;base64,C";
  EXPECT_EQ(server::vendorInput(job), (json{{"image_url", "data:image/png;base64,A"},
                                           {"prompt", "Hi"},
                                           {"duration", "5"},
                                           {"aspect_ratio", "1:1"},
                                           {"video_url", "data:video/webm;base64,C"}}));
  EXPECT_EQ(server::vendorVideoUrl(json{{"video", {{"url", "https://v"}}}}), "https://v");
  EXPECT_FALSE(server::vendorVideoUrl(json{{"video", {{"url", ""}}}}));
  EXPECT_FALSE(server::vendorVideoUrl(json::array()));
}

}  // namespace
