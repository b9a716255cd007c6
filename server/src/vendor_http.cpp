#include "vendor_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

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

template <class Stream>
VendorReply exchange(Stream& stream, http::request<http::string_body>& request, const VendorCall& call,
                     net::io_context& io) {
  VendorReply reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(call.maxAnswerBytes);
  beast::error_code failure;
  http::async_write(stream, request, [&](beast::error_code e, std::size_t) {
    if (e) {
      failure = e;
      return;
    }
    http::async_read(stream, buffer, parser, [&](beast::error_code r, std::size_t) { failure = r; });
  });
  // A slow vendor (a video model takes minutes) is waited for in short steps, so a studio that has
  // gone stops the wait.
  while (!io.stopped()) {
    io.run_for(std::chrono::milliseconds(50));
    if (call.cancelled && call.cancelled->load() && !reply.cancelled) {
      reply.cancelled = true;
      beast::get_lowest_layer(stream).cancel();
    }
  }
  if (reply.cancelled) {
    reply.error = "the studio left before the vendor answered";
    return reply;
  }
  if (failure) {
    reply.error = failure.message();
    return reply;
  }
  const auto& response = parser.get();
  reply.status = static_cast<int>(response.result_int());
  reply.contentType = std::string(response[http::field::content_type]);
  reply.body = response.body();
  return reply;
}
}  // namespace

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
    net::io_context io;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(url->host, url->port);
    const std::string target = url->basePath + call.target;
    http::request<http::string_body> request{verb, target.empty() ? "/" : target, 11};
    const bool defaultPort = url->port == (url->tls ? "443" : "80");
    request.set(http::field::host, defaultPort ? url->host : url->host + ":" + url->port);
    request.set(http::field::user_agent, "brivana-server");
    if (!call.contentType.empty()) request.set(http::field::content_type, call.contentType);
    for (const auto& [name, value] : call.headers) request.set(name, value);
    request.body() = call.body;
    if (verb != http::verb::get || !call.body.empty()) request.prepare_payload();

    if (!url->tls) {
      beast::tcp_stream stream(io);
      stream.expires_after(call.timeout);
      stream.connect(endpoints);
      return exchange(stream, request, call, io);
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
    beast::get_lowest_layer(stream).expires_after(call.timeout);
    beast::get_lowest_layer(stream).connect(endpoints);
    stream.handshake(ssl::stream_base::client);
    return exchange(stream, request, call, io);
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
