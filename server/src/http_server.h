#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "api.h"
#include "config.h"
#include "signalling.h"

namespace brivana::server {

// HTTP and WebSocket on one port. One IO thread runs every socket and the signalling rooms;
// blocking work (database, password hashing, speech) runs on a small worker pool.
class HttpServer {
 public:
  HttpServer(const ServerConfig& config, Api& api);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; returns the bound port (useful with port 0). Throws on failure.
  std::uint16_t listen();
  // Serves until `stop` and the drain that follows have finished.
  void run();
  // Thread-safe and idempotent: stops accepting, closes sockets, lets answers in flight finish briefly.
  void stop();
  // Stops on SIGINT or SIGTERM.
  void stopOnSignals();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivana::server
