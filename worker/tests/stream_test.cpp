#include <gtest/gtest.h>

#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "worker_server.h"

namespace brivana::worker {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A worker on 127.0.0.1 with an ephemeral port, served on its own thread.
class LocalWorker {
 public:
  LocalWorker() {
    WorkerServerConfig config;
    config.port = 0;
    config.logRequests = false;
    config.streamIdleTimeout = 2s;
    server_ = std::make_unique<WorkerServer>(config, api_, session_);
    port_ = server_->listen();
    thread_ = std::thread([this] { server_->run(); });
  }
  ~LocalWorker() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  StudioSession session_;
  WorkerApi api_{session_, "CPU · test", kDefaultCascadeDir};
  std::unique_ptr<WorkerServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct Reply {
  int status = 0;
  nlohmann::json json;
};

// With `headOnly` just the request head is sent, as a client does that waits to be told whether to
// send the body.
Reply request(std::uint16_t port, http::verb method, const std::string& path,
              const std::string& body = "", const std::string& contentType = "",
              bool headOnly = false) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream.expires_after(10s);
  http::request<http::string_body> req(method, path, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!contentType.empty()) req.set(http::field::content_type, contentType);
  req.body() = body;
  req.prepare_payload();
  if (headOnly) {
    http::request_serializer<http::string_body> serializer(req);
    http::write_header(stream, serializer);
  } else {
    http::write(stream, req);
  }
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {int(res.result_int()), nlohmann::json::parse(res.body(), nullptr, false)};
}

nlohmann::json health(std::uint16_t port) {
  return request(port, http::verb::get, "/health").json;
}

class StreamClient {
 public:
  explicit StreamClient(std::uint16_t port) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake(response_, "127.0.0.1", "/ws/stream");
  }
  void send(const std::string& bytes, bool binary = true) {
    ws_.binary(binary);
    ws_.write(net::buffer(bytes));
  }
  // The next message; `binary` tells which kind it was.
  std::string receive(bool& binary) {
    beast::flat_buffer buffer;
    beast::get_lowest_layer(ws_).expires_after(10s);
    ws_.read(buffer);
    binary = ws_.got_binary();
    return beast::buffers_to_string(buffer.data());
  }
  // True once the worker has closed the stream.
  bool closedByWorker() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(5s);
    ws_.read(buffer, ec);
    return ec == websocket::error::closed || ec == net::error::eof ||
           ec == net::error::connection_reset;
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
};

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return false;
}

std::string avatarForm() {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"avatar.jpg\"\r\n"
         "Content-Type: image/jpeg\r\n\r\n" +
         fixtures::fileBytes(fixtures::portrait("elena")) + "\r\n--XyZ--\r\n";
}

TEST(Stream, AnswersEachPictureWithAGeneratedOne) {
  LocalWorker worker;
  ASSERT_EQ(request(worker.port(), http::verb::post, "/api/set-avatar", avatarForm(),
                    "multipart/form-data; boundary=XyZ")
                .status,
            200);
  StreamClient client(worker.port());
  EXPECT_EQ(health(worker.port())["streaming"], true);

  const cv::Mat camera = fixtures::cameraPicture("marcus", {170, 40}, 300);
  const std::string sizes[] = {"mode:faceswap_hd", "mode:liveportrait"};
  for (const auto& mode : sizes) {
    SCOPED_TRACE(mode);
    client.send(mode, false);  // no answer to a mode message
    client.send(encodeWebp(camera, 72));
    bool binary = false;
    const auto answer = client.receive(binary);
    ASSERT_TRUE(binary) << answer;
    const auto picture = decodeWebp(answer, {});
    ASSERT_FALSE(picture.bgr.empty()) << picture.error;
    EXPECT_EQ(picture.bgr.size(), mode == "mode:faceswap_hd" ? camera.size() : cv::Size(360, 360));
    EXPECT_EQ(health(worker.port())["mode"], mode.substr(5));
  }

  // A picture that is not WebP still gets its answer, so the studio's count of unanswered pictures
  // holds.
  client.send("not a picture");
  bool binary = true;
  EXPECT_TRUE(client.receive(binary).starts_with("error: "));
  EXPECT_FALSE(binary);
}

TEST(Stream, PicturesSentFasterThanProcessedEachGetOneAnswerTheNewestAPicture) {
  LocalWorker worker;
  request(worker.port(), http::verb::post, "/api/set-avatar", avatarForm(),
          "multipart/form-data; boundary=XyZ");
  StreamClient client(worker.port());
  const auto picture = encodeWebp(fixtures::cameraPicture("marcus", {170, 40}, 300), 72);
  constexpr int kSent = 6;
  for (int i = 0; i < kSent; ++i) client.send(picture);
  std::vector<bool> binaries;
  for (int i = 0; i < kSent; ++i) {
    bool binary = false;
    const auto answer = client.receive(binary);
    if (!binary) {
      EXPECT_EQ(answer, "skipped");
    }
    binaries.push_back(binary);
  }
  // Pictures overtaken while waiting are skipped, but the newest is always processed, and answered
  // last.
  EXPECT_TRUE(binaries.back());
}

TEST(Stream, OneStudioAtATime) {
  LocalWorker worker;
  {
    StreamClient first(worker.port());
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> second(ioc);
    beast::get_lowest_layer(second).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), worker.port()));
    websocket::response_type refusal;
    beast::error_code ec;
    second.handshake(refusal, "127.0.0.1", "/ws/stream", ec);
    EXPECT_EQ(ec, websocket::error::upgrade_declined);
    EXPECT_EQ(refusal.result_int(), 409u);
    EXPECT_NE(refusal.body().find("\"detail\""), std::string::npos);
  }
  // The first studio's socket is gone: its stream is freed and another may begin.
  EXPECT_TRUE(waitFor([&] { return health(worker.port())["streaming"] == false; }));
  StreamClient next(worker.port());
  EXPECT_EQ(health(worker.port())["streaming"], true);
}

TEST(Stream, DisconnectClosesTheStreamAndForgetsTheSession) {
  LocalWorker worker;
  request(worker.port(), http::verb::post, "/api/set-avatar", avatarForm(),
          "multipart/form-data; boundary=XyZ");
  StreamClient client(worker.port());
  const std::string id = health(worker.port())["sessionId"];
  EXPECT_EQ(request(worker.port(), http::verb::post, "/api/disconnect/" + id).json["ended"], true);
  EXPECT_TRUE(client.closedByWorker());
  const auto after = health(worker.port());
  EXPECT_EQ(after["avatar"], false);
  EXPECT_TRUE(after["sessionId"].is_null());
  EXPECT_TRUE(waitFor([&] { return health(worker.port())["streaming"] == false; }));
}

TEST(Stream, RefusesOversizedRequestsAndMessages) {
  LocalWorker worker;
  const auto upload =
      request(worker.port(), http::verb::post, "/api/set-avatar", std::string((10 << 20) + 1, 'x'),
              "multipart/form-data; boundary=XyZ", true);
  EXPECT_EQ(upload.status, 413);
  EXPECT_TRUE(upload.json["detail"].is_string());
  EXPECT_EQ(request(worker.port(), http::verb::post, "/api/set-mode", std::string(20000, ' '),
                    "application/json", true)
                .status,
            413);
  EXPECT_EQ(request(worker.port(), http::verb::get, "/api/set-mode").status, 405);
  EXPECT_EQ(request(worker.port(), http::verb::get, "/nothing/here").status, 404);

  StreamClient client(worker.port());
  client.send(std::string((2 << 20) + 1, 'x'));
  EXPECT_TRUE(client.closedByWorker());
}

}  // namespace
}  // namespace brivana::worker
