// The outbound client for vendor relays: one request at a time on a private io_context, run on
// the worker thread that asked, so it can stop as soon as the studio has gone.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "video_vendor.h"

namespace brivana::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Checked while the answer is being read: a larger body fails the read, and the caller gets an
// error instead of a reply.
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

struct Target {
  bool tls = false;
  std::string host, port, path, hostHeader;
};

std::optional<Target> parseUrl(const std::string& url) {
  Target t;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    t.tls = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  t.hostHeader = authority;
  const auto colon = authority.rfind(':');
  const bool bracketed = !authority.empty() && authority.front() == '[';
  // In a bracketed IPv6 address only a colon after the `]` starts a port. In `[::1]` the last
  // colon is at 2 and the bracket at 4, so the default port applies.
  if (colon != std::string::npos && (!bracketed || authority.find(']') < colon)) {
    t.host = authority.substr(0, colon);
    t.port = authority.substr(colon + 1);
  } else {
    t.host = authority;
    t.port = t.tls ? "443" : "80";
  }
  if (bracketed && t.host.size() > 2) t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty() || t.port.empty()) return std::nullopt;
  return t;
}

// Everything is taken by reference, so the caller's locals must outlive the coroutine. Failures
// leave as exceptions, and `reply` is filled only once the whole answer has been read.
template <class Stream>
net::awaitable<void> exchange(Stream& stream, tcp::resolver& resolver, const Target& target,
                              http::request<http::string_body>& request, VendorReply& reply,
                              std::chrono::seconds timeout) {
  auto& socket = beast::get_lowest_layer(stream);
  // Set once, so connecting, handshake, writing and reading share one deadline instead of each
  // getting a fresh one.
  socket.expires_after(timeout);
  const auto addresses = co_await resolver.async_resolve(target.host, target.port, net::use_awaitable);
  co_await socket.async_connect(addresses, net::use_awaitable);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) co_await stream.async_handshake(ssl::stream_base::client, net::use_awaitable);
  co_await http::async_write(stream, request, net::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  co_await http::async_read(stream, buffer, parser, net::use_awaitable);
  reply.status = parser.get().result_int();
  reply.body = parser.release().body();
}

}  // namespace

// Blocks the calling thread until the exchange ends. Failures come back in `reply.error` with
// status 0; an HTTP error status counts as an ordinary answer.
VendorReply HttpsClient::post(const std::string& url, const std::string& key, const std::string& body,
                              std::chrono::seconds timeout, const CancelFlag& cancelled) {
  VendorReply reply;
  const auto target = parseUrl(url);
  if (!target) {
    reply.error = "the video service address is not an http(s) URL";
    return reply;
  }
  http::request<http::string_body> request{http::verb::post, target->path, 11};
  request.set(http::field::host, target->hostHeader);
  request.set(http::field::authorization, "Key " + key);
  request.set(http::field::content_type, "application/json");
  request.set(http::field::user_agent, "brivana-server");
  request.body() = body;
  // Derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();

  net::io_context io;
  tcp::resolver resolver(io);
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  beast::tcp_stream plain(io);
  beast::ssl_stream<beast::tcp_stream> secure(io, tls);
  bool done = false;
  // Runs when the coroutine ends, whether it succeeded or threw, and is what lets the loop below
  // finish.
  const auto finished = [&](std::exception_ptr failure) {
    done = true;
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      reply.status = 0;
      reply.error = e.what();
    }
  };
  if (target->tls) {
    // The name the certificate must carry, sent as SNI too.
    SSL_set_tlsext_host_name(secure.native_handle(), target->host.c_str());
    // `verify_peer` alone checks the certificate chain; this also ties the certificate to the host
    // asked for.
    secure.set_verify_callback(ssl::host_name_verification(target->host));
    net::co_spawn(io, exchange(secure, resolver, *target, request, reply, timeout), finished);
  } else {
    net::co_spawn(io, exchange(plain, resolver, *target, request, reply, timeout), finished);
  }
  // Runs in 50 ms slices so the cancel flag is polled while the network is idle. Even after a
  // cancel it loops until `done`, because the coroutine still refers to these locals.
  while (!done) {
    io.run_for(std::chrono::milliseconds(50));
    if (cancelled && cancelled->load() && !reply.cancelled) {
      // Marks the reply and keeps the cancel from being repeated on later slices. The aborted
      // operation then throws inside the coroutine, which ends through `finished`.
      reply.cancelled = true;
      resolver.cancel();
      beast::get_lowest_layer(plain).cancel();
      beast::get_lowest_layer(secure).cancel();
    }
  }
  return reply;
}

}  // namespace brivana::server
