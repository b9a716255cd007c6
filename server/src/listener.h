#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace brivana::server
