#include "listener.h"

#include <csignal>
#include <stdexcept>

#include <boost/asio/error.hpp>

namespace brivana::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::uint16_t listenOn(tcp::acceptor& acceptor, const std::string& host, std::uint16_t port) {
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  boost::system::error_code ec;
  const auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + where + ": \"" + host +
                             "\" is not an IP address (use for example 127.0.0.1, ::1 or 0.0.0.0)");
  const tcp::endpoint endpoint(address, port);
  auto fail = [&](const char* step) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    std::string reason = ec.message();
    if (ec == net::error::address_in_use)
      reason = "the port is already in use by another program";
    else if (ec == boost::system::errc::address_not_available)
      reason = "no network interface of this machine has that address";
    else if (ec == net::error::access_denied)
      reason = "permission denied (ports below 1024 need privileges)";
    throw std::runtime_error("cannot listen on " + where + ": " + reason + " (" + step + ")");
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) fail("open");
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) fail("bind");
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) fail("listen");
  return acceptor.local_endpoint().port();
}

void stopOnSignals(boost::asio::signal_set& signals, std::function<void()> stop) {
  signals.add(SIGINT);
  signals.add(SIGTERM);
  signals.async_wait([stop = std::move(stop)](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });
}

bool parsePort(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return false;
  out = std::uint16_t(value);
  return true;
}

bool originListed(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty()) return false;
  for (const std::string_view entry : allowed) {
    if (entry == origin) return true;
    if (entry.size() > 2 && entry.ends_with(":*")) {
      const auto base = entry.substr(0, entry.size() - 2);
      if (origin == base) return true;
      std::uint16_t port = 0;
      if (origin.size() > base.size() + 1 && origin.starts_with(base) &&
          origin[base.size()] == ':' && parsePort(origin.substr(base.size() + 1), port))
        return true;
    }
  }
  return false;
}

}  // namespace brivana::server
