#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

namespace brivana::server {

// Opens `acceptor` on host:port and listens ("localhost" means 127.0.0.1); returns the bound port
// (useful with port 0). Throws std::runtime_error naming the address and a reason the operator can
// act on.
std::uint16_t listenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                       std::uint16_t port);

// Calls `stop` once SIGINT or SIGTERM arrives on `signals`.
void stopOnSignals(boost::asio::signal_set& signals, std::function<void()> stop);

// A port number of 0 to 65535 in decimal, without sign or spaces.
bool parsePort(std::string_view text, std::uint16_t& out);

// Whether a browser's Origin is one of `allowed`: exact origins, or "scheme://host:*" for that
// scheme and host on any port (including none).
bool originListed(const std::vector<std::string>& allowed, std::string_view origin);

}  // namespace brivana::server
