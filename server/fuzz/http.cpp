// Bytes as a client sends them on one connection, read in the order the server's HTTP sessions
// read them: the head within its limit, the rules on the head alone, the route with its body limit
// and sign-in check, the body, the endpoint; then the next request on the same connection, until
// one is refused, closes, or the bytes run out. Nothing may fail inside the server (500).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http_rules.h"
#include "server_under_fuzz.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace brivana;

constexpr const char* kClient = "203.0.113.9";

// Writes the answer as the server would, so its fields and body are serialised too.
void send(const server::ApiResponse& r, unsigned version) {
  if (r.status == 500) std::abort();
  http::response<http::string_body> res(static_cast<http::status>(r.status), version);
  for (const auto& [name, value] : r.headers) res.insert(name, value);
  res.body() = r.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
}

// Feeds bytes to a parser until it has the head (or the whole message); false when the bytes run
// out first (the client stopped sending: no answer) or are refused (answered as the server does).
template <bool headOnly, typename Parser>
bool feed(Parser& parser, std::string_view& rest, unsigned version) {
  beast::error_code ec;
  while (!(headOnly ? parser.is_header_done() : parser.is_done())) {
    if (rest.empty()) return false;
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more) {
      if (used == 0) return false;
      ec = {};
    } else if (ec) {
      if (auto answer = server::answerForReadError(ec)) send(*answer, version);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& srv = fuzz::ServerUnderFuzz::instance();
  srv.nextInput();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    http::request_parser<http::empty_body> head;
    head.header_limit(server::kHeaderLimit);
    head.body_limit(boost::none);
    if (!feed<true>(head, rest, 11)) return 0;
    const auto& req = head.get();
    const unsigned version = req.version();
    if (auto refused = server::refuseHead(req, srv.config)) return send(*refused, version), 0;
    const std::string method(req.method_string());
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    const std::string origin(req[http::field::origin]);
    if (!origin.empty() && !srv.config.originAllowed(origin)) return 0;
    if (beast::websocket::is_upgrade(req) || req.method() == http::verb::options) return 0;

    const server::RouteInfo route = srv.api.route(method, path);
    if (!route.known || !route.methodAllowed) return 0;
    if (const auto length = head.content_length(); length && *length > route.bodyLimit) return 0;
    std::string token;
    std::optional<server::SessionInfo> session;
    if (route.needsAuth) {
      token = server::Api::bearerToken(std::string(req[http::field::authorization]));
      session = srv.api.authenticate(token);
      if (!session) return send(server::Api::unauthorized(!token.empty()), version), 0;
    }
    const bool keepAlive = req.keep_alive();

    http::request_parser<http::string_body> body(std::move(head));
    if (!body.is_done()) {
      body.body_limit(route.bodyLimit);
      if (!feed<false>(body, rest, version)) return 0;
    }
    send(srv.api.handle({method, path, body.release().body(), kClient, token, session, nullptr}), version);
    if (!keepAlive) return 0;
  }
  return 0;
}
