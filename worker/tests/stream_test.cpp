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

const std::string kToken = "test-token-0123456789abcdef";
const std::string kStreamPath = "/ws/stream?token=" + kToken;

// A worker on 127.0.0.1 with an ephemeral port, served on its own thread.
class LocalWorker {
 public:
  LocalWorker() {
    WorkerServerConfig config;
    config.port = 0;
    config.token = kToken;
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
  std::string sessionId() const { return session_.snapshot().id; }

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
  std::string allowOrigin;   // Access-Control-Allow-Origin
  std::string allowHeaders;  // Access-Control-Allow-Headers
};

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kWithToken = {{"Authorization", "Bearer " + kToken}};

// A connection from `from`, another loopback address than 127.0.0.1 if need be.
void connectFrom(beast::tcp_stream& stream, std::uint16_t port, const char* from = "127.0.0.1") {
  stream.socket().open(tcp::v4());
  stream.socket().bind({net::ip::make_address(from), 0});
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
}

// With `headOnly` just the request head is sent, as a client does that waits to be told whether to
// send the body.
Reply request(std::uint16_t port, http::verb method, const std::string& path,
              const std::string& body = "", const std::string& contentType = "",
              bool headOnly = false, const Headers& headers = kWithToken,
              const char* from = "127.0.0.1") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  connectFrom(stream, port, from);
  stream.expires_after(10s);
  http::request<http::string_body> req(method, path, 11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) req.set(name, value);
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
  return {int(res.result_int()), nlohmann::json::parse(res.body(), nullptr, false),
          std::string(res[http::field::access_control_allow_origin]),
          std::string(res[http::field::access_control_allow_headers])};
}

nlohmann::json health(std::uint16_t port) {
  return request(port, http::verb::get, "/health").json;
}

class StreamClient {
 public:
  explicit StreamClient(std::uint16_t port) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake(response_, "127.0.0.1", kStreamPath);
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
    second.handshake(refusal, "127.0.0.1", kStreamPath, ec);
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
  const std::string id = worker.sessionId();
  EXPECT_EQ(request(worker.port(), http::verb::post, "/api/disconnect/" + id).json["ended"], true);
  EXPECT_TRUE(client.closedByWorker());
  EXPECT_EQ(health(worker.port())["avatar"], false);
  EXPECT_TRUE(worker.sessionId().empty());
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

// The status of a stream's opening handshake: 101 when it opened.
int streamStatus(std::uint16_t port, const std::string& target, const std::string& origin = "") {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  if (!origin.empty())
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  websocket::response_type response;
  beast::error_code ec;
  ws.handshake(response, "127.0.0.1", target, ec);
  return int(response.result_int());
}

TEST(Access, EveryRequestAndStreamNeedsTheToken) {
  LocalWorker worker;
  const auto port = worker.port();
  struct Case {
    const char* what;
    Headers headers;
    std::string query;
    int status;
  } cases[] = {
      {"no token", {}, "", 401},
      {"another token", {{"Authorization", "Bearer test-token-0123456789abcdeX"}}, "", 401},
      {"the token cut short", {{"Authorization", "Bearer " + kToken.substr(0, 10)}}, "", 401},
      {"the token without its scheme", {{"Authorization", kToken}}, "", 401},
      {"the token in a query parameter of another name", {}, "?key=" + kToken, 401},
      {"the token as bearer", kWithToken, "", 200},
      {"the token as query parameter", {}, "?mode=x&token=" + kToken, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer =
        request(port, http::verb::get, "/health" + c.query, "", "", false, c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json.contains("gpu"), c.status == 200);
    EXPECT_EQ(request(port, http::verb::post, "/api/set-avatar" + c.query, avatarForm(),
                      "multipart/form-data; boundary=XyZ", false, c.headers)
                  .status,
              c.status);
    EXPECT_EQ(health(port)["avatar"], c.status == 200);
    EXPECT_EQ(request(port, http::verb::post, "/api/disconnect/" + worker.sessionId() + c.query, "",
                      "", false, c.headers)
                  .status,
              c.status);
    EXPECT_EQ(health(port)["avatar"], false);
  }
  EXPECT_EQ(streamStatus(port, "/ws/stream"), 401);
  EXPECT_EQ(streamStatus(port, "/ws/stream?token=" + kToken.substr(1)), 401);
  EXPECT_EQ(streamStatus(port, kStreamPath), 101);
}

TEST(Access, OnlyTheStudiosOriginIsAnswered) {
  LocalWorker worker;
  const auto port = worker.port();
  for (const char* origin : {"brivana://studio", "http://127.0.0.1:5173", "http://localhost"}) {
    SCOPED_TRACE(origin);
    const auto answer = request(port, http::verb::get, "/health", "", "", false,
                                {{"Origin", origin}, kWithToken[0]});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.allowOrigin, origin);
    // A preflight carries no token and is answered, naming the header the token travels in.
    const auto preflight = request(port, http::verb::options, "/api/set-mode", "", "", false,
                                   {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.allowOrigin, origin);
    EXPECT_NE(preflight.allowHeaders.find("authorization"), std::string::npos);
  }
  for (const char* origin : {"https://pages.example", "http://127.0.0.1.example:80", "null",
                             "brivana://studio.example"}) {
    SCOPED_TRACE(origin);
    for (auto method : {http::verb::get, http::verb::options}) {
      const auto r =
          request(port, method, "/health", "", "", false, {{"Origin", origin}, kWithToken[0]});
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.allowOrigin, "");
    }
    EXPECT_EQ(streamStatus(port, kStreamPath, origin), 403);
  }
  EXPECT_EQ(streamStatus(port, kStreamPath, "brivana://studio"), 101);
}

TEST(Access, IdleConnectionsFromOneAddressLeaveRoomForOthers) {
  LocalWorker worker;
  net::io_context ioc;
  std::vector<std::unique_ptr<beast::tcp_stream>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<beast::tcp_stream>(ioc));
    connectFrom(*idle.back(), worker.port());
  }
  // Linux answers on every address of 127.0.0.0/8: another client on this machine.
  const auto answer =
      request(worker.port(), http::verb::get, "/health", "", "", false, kWithToken, "127.0.0.2");
  EXPECT_EQ(answer.status, 200);
}

TEST(Access, AHostilePictureIsRefusedAndTheWorkerCarriesOn) {
  LocalWorker worker;
  const std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; "
      "filename=\"avatar.jpg\"\r\n\r\n" +
      fixtures::jpegWithHiddenFrameHeader(40000, 40000, 192) + "\r\n--XyZ--\r\n";
  const auto upload = request(worker.port(), http::verb::post, "/api/set-avatar", form,
                              "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(upload.status, 413);
  EXPECT_TRUE(upload.json["detail"].is_string());
  EXPECT_EQ(health(worker.port())["avatar"], false);
}

}  // namespace
}  // namespace brivana::worker
