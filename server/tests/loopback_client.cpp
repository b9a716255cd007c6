#include "loopback_client.h"

#include <deque>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace brivana::loopback {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

LocalServer::LocalServer(const std::function<void(server::ServerConfig&)>& adjust, server::PasswordCost cost) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brivana-server-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dataDir_ = pattern;
  server::ServerConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.dataDir = dataDir_;
  config.logRequests = false;
  config.workerThreads = 2;
  if (adjust) adjust(config);
  backend_ = std::make_unique<server::Backend>(config, cost);
  port_ = backend_->http.listen();
  thread_ = std::thread([this] { backend_->http.run(); });
}

LocalServer::~LocalServer() {
  backend_->http.stop();
  thread_.join();
  backend_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

std::string HttpReply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string errorOf(const HttpReply& reply) {
  const auto& j = reply.json;
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
}

HttpReply request(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                  const Headers& headers, const std::string& from) {
  HttpReply reply;
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  if (!from.empty()) {
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
    if (ec) return reply;
  }
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return reply;
  timeval tv{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  http::request<http::string_body> req(http::string_to_verb(method), path, 11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) req.set(name, value);
  if (!body.empty() || method == "POST") {
    req.body() = body;
    if (headers.find("Content-Type") == headers.end()) req.set(http::field::content_type, "application/json");
    req.prepare_payload();
  }
  http::write(socket, req, ec);
  // A server that refuses early may close before the whole body is sent; its answer is still readable.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256u << 20);
  http::read(socket, buffer, parser, ec);
  if (ec && !parser.is_header_done()) return reply;
  const auto& res = parser.get();
  reply.status = res.result_int();
  reply.body = res.body();
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(field.value());
  }
  return reply;
}

HttpReply postJson(std::uint16_t port, const std::string& path, const nlohmann::json& body, const std::string& token) {
  Headers headers;
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return request(port, "POST", path, body.dump(), headers);
}

HttpReply get(std::uint16_t port, const std::string& path, const std::string& token) {
  Headers headers;
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return request(port, "GET", path, "", headers);
}

std::string signUp(std::uint16_t port, const std::string& email, const std::string& password) {
  auto reply = postJson(port, "/api/auth/sign-up", {{"email", email}, {"password", password}});
  if (reply.status != 200 || !reply.json.is_object() || !reply.json.contains("token"))
    throw std::runtime_error("sign-up failed: " + reply.body);
  return reply.json["token"].get<std::string>();
}

struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<std::string> inbox;
  bool reading = false;
  bool open = false;

  void startRead() {
    if (reading || !open) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        open = false;
        return;
      }
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      startRead();
    });
  }

  template <class Pred>
  void pump(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ioc.restart();
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (ioc.run_one_for(deadline - now) == 0 && ioc.stopped()) break;
    }
  }
};

WsClient::WsClient(std::uint16_t port, const std::string& origin, const std::string& from)
    : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  if (!from.empty()) {
    auto& socket = impl_->ws.next_layer();
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
    if (ec) return;
  }
  impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return;
  if (!origin.empty())
    impl_->ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  impl_->ws.handshake("127.0.0.1", "/ws", ec);
  if (ec) return;
  impl_->open = true;
  impl_->startRead();
}

WsClient::~WsClient() { close(); }

bool WsClient::connected() const { return impl_->open; }

void WsClient::send(const std::string& text) {
  if (!impl_->open) return;
  bool done = false;
  impl_->ws.text(true);
  impl_->ws.async_write(net::buffer(text), [&done](beast::error_code, std::size_t) { done = true; });
  impl_->pump([&] { return done; }, std::chrono::milliseconds(5000));
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
  impl_->pump([&] { return !impl_->inbox.empty() || !impl_->open; }, timeout);
  if (impl_->inbox.empty()) return std::nullopt;
  std::string text = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return text;
}

std::optional<nlohmann::json> WsClient::receiveJson(std::chrono::milliseconds timeout) {
  auto text = receive(timeout);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

bool WsClient::closed(std::chrono::milliseconds wait) {
  impl_->pump([&] { return !impl_->open; }, wait);
  return !impl_->open;
}

void WsClient::close() {
  if (!impl_->open) return;
  impl_->open = false;
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  impl_->ws.next_layer().close(ec);
  impl_->ioc.restart();
  impl_->ioc.poll();
}

}  // namespace brivana::loopback
