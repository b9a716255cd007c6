#include "vendor_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace brivana::server {

namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct Url {
  bool tls = false;
  std::string host, port, basePath;
};

std::optional<Url> parseUrl(const std::string& text) {
  Url url;
  std::string rest;
  if (text.rfind("https://", 0) == 0) {
    url.tls = true;
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url.basePath = slash == std::string::npos ? "" : rest.substr(slash);
  while (!url.basePath.empty() && url.basePath.back() == '/') url.basePath.pop_back();
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    url.host = authority.substr(0, colon);
    url.port = authority.substr(colon + 1);
  } else {
    url.host = authority;
    url.port = url.tls ? "443" : "80";
  }
  if (url.host.empty()) return std::nullopt;
  return url;
}

using Clock = std::chrono::steady_clock;

thread_local CancelFlag scopeCancelled;

bool raised(const CancelFlag& flag) { return flag && flag->load(); }

// Runs one call's asynchronous steps on its private io_context, each until it completes, in short
// turns: between turns a studio that has gone (or a server that stops) cancels the step at once.
class Steps {
 public:
  using Done = std::function<void(beast::error_code)>;

  Steps(net::io_context& io, const VendorCall& call) : io_(io), call_(call), scope_(scopeCancelled) {}

  // Starts a step and waits for its end. `cancel` makes the step end early; it runs when the caller
  // leaves, and at `deadline` for a step the socket's own expiry does not bound (resolving).
  beast::error_code run(const std::function<void(Done)>& start, const std::function<void()>& cancel,
                        std::optional<Clock::time_point> deadline = std::nullopt) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec) { result = ec; });
    bool cancelling = false;
    while (!result) {
      if (io_.stopped()) io_.restart();
      io_.run_for(std::chrono::milliseconds(50));
      if (result || cancelling) continue;
      if (raised(call_.cancelled) || raised(scope_)) {
        cancelled_ = cancelling = true;
        cancel();
      } else if (deadline && Clock::now() >= *deadline) {
        cancelling = true;
        cancel();
      }
    }
    return *result;
  }

  bool cancelled() const { return cancelled_; }

 private:
  net::io_context& io_;
  const VendorCall& call_;
  CancelFlag scope_;
  bool cancelled_ = false;
};

VendorReply failed(const Steps& steps, const char* step, const beast::error_code& ec) {
  VendorReply reply;
  if (steps.cancelled()) {
    reply.cancelled = true;
    reply.error = "the studio left before the vendor answered";
  } else {
    reply.error = std::string(step) + ": " + (ec == beast::error::timeout ? "timed out" : ec.message());
  }
  return reply;
}

template <class Stream>
VendorReply exchange(Stream& stream, Steps& steps, const tcp::resolver::results_type& endpoints,
                     http::request<http::string_body>& request, const VendorCall& call, Clock::time_point deadline) {
  auto& socket = beast::get_lowest_layer(stream);
  const auto cancel = [&socket] { socket.cancel(); };
  const auto phaseEnd = [&] { return std::min(deadline, Clock::now() + call.connectTimeout); };

  socket.expires_at(phaseEnd());
  auto ec = steps.run([&](Steps::Done done) {
    socket.async_connect(endpoints, [done](beast::error_code e, const tcp::endpoint&) { done(e); });
  }, cancel);
  if (ec) return failed(steps, "connecting", ec);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    socket.expires_at(phaseEnd());
    ec = steps.run([&](Steps::Done done) {
      stream.async_handshake(ssl::stream_base::client, [done](beast::error_code e) { done(e); });
    }, cancel);
    if (ec) return failed(steps, "the TLS handshake", ec);
  }

  socket.expires_at(deadline);
  ec = steps.run([&](Steps::Done done) {
    http::async_write(stream, request, [done](beast::error_code e, std::size_t) { done(e); });
  }, cancel);
  if (ec) return failed(steps, "sending the request", ec);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(call.maxAnswerBytes);
  const auto read = [&](bool headOnly) {
    return steps.run([&](Steps::Done done) {
      const auto finish = [done](beast::error_code e, std::size_t) { done(e); };
      if (headOnly) http::async_read_header(stream, buffer, parser, finish);
      else if (call.sink) http::async_read_some(stream, buffer, parser, finish);
      else http::async_read(stream, buffer, parser, finish);
    }, cancel);
  };
  VendorReply reply;
  if (call.sink) {
    if ((ec = read(true))) return failed(steps, "reading the answer", ec);
    const auto& head = parser.get();
    reply.status = static_cast<int>(head.result_int());
    reply.contentType = std::string(head[http::field::content_type]);
    bool wanted = call.sink->head(reply.status, reply.contentType);
    while (wanted && !parser.is_done()) {
      if ((ec = read(false))) return failed(steps, "reading the answer", ec);
      // The body reader appends to the string it is given, so taking what has come leaves it empty.
      std::string piece;
      piece.swap(parser.get().body());
      if (!piece.empty()) wanted = call.sink->data(std::move(piece));
    }
    if (!wanted) {
      reply.cancelled = true;
      reply.error = "the studio stopped taking the answer";
    }
    return reply;
  }
  if ((ec = read(false))) return failed(steps, "reading the answer", ec);
  const auto& response = parser.get();
  reply.status = static_cast<int>(response.result_int());
  reply.contentType = std::string(response[http::field::content_type]);
  reply.body = response.body();
  return reply;
}
}  // namespace

CancelScope::CancelScope(CancelFlag flag) : previous_(std::exchange(scopeCancelled, std::move(flag))) {}
CancelScope::~CancelScope() { scopeCancelled = std::move(previous_); }

VendorReply callVendor(const VendorCall& call) {
  VendorReply reply;
  const auto url = parseUrl(call.baseUrl);
  if (!url) {
    reply.error = "the vendor address is not an http(s) URL";
    return reply;
  }
  const auto verb = http::string_to_verb(call.method);
  if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::put &&
      verb != http::verb::patch && verb != http::verb::delete_) {
    reply.error = "the method " + call.method + " is not sent to vendors";
    return reply;
  }
  try {
    const auto deadline = Clock::now() + call.timeout;
    const std::string target = url->basePath + call.target;
    http::request<http::string_body> request{verb, target.empty() ? "/" : target, 11};
    const bool defaultPort = url->port == (url->tls ? "443" : "80");
    request.set(http::field::host, defaultPort ? url->host : url->host + ":" + url->port);
    request.set(http::field::user_agent, "brivana-server");
    if (!call.contentType.empty()) request.set(http::field::content_type, call.contentType);
    for (const auto& [name, value] : call.headers) request.set(name, value);
    request.body() = call.body;
    if (verb != http::verb::get || !call.body.empty()) request.prepare_payload();

    net::io_context io;
    Steps steps(io, call);
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    const auto ec = steps.run(
        [&](Steps::Done done) {
          resolver.async_resolve(url->host, url->port,
                                 [&endpoints, done](beast::error_code e, tcp::resolver::results_type found) {
                                   endpoints = std::move(found);
                                   done(e);
                                 });
        },
        [&resolver] { resolver.cancel(); }, std::min(deadline, Clock::now() + call.connectTimeout));
    if (ec) return failed(steps, "finding the vendor's address", ec);

    if (!url->tls) {
      beast::tcp_stream stream(io);
      return exchange(stream, steps, endpoints, request, call, deadline);
    }
    ssl::context tls(ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str())) {
      reply.error = "the vendor's host name cannot be sent";
      return reply;
    }
    stream.set_verify_callback(ssl::host_name_verification(url->host));
    return exchange(stream, steps, endpoints, request, call, deadline);
  } catch (const std::exception& e) {
    reply.error = e.what();
    return reply;
  }
}

FormBody multipartForm(const std::vector<FormPart>& parts, const std::string& boundary) {
  FormBody form;
  form.contentType = "multipart/form-data; boundary=" + boundary;
  for (const auto& part : parts) {
    form.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.fileName.empty()) {
      form.body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: " + part.contentType;
    }
    form.body += "\r\n\r\n" + part.value + "\r\n";
  }
  form.body += "--" + boundary + "--\r\n";
  return form;
}

}  // namespace brivana::server
