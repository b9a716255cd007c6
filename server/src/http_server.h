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

// HTTP and WebSocket on one port. A few IO threads (`ioThreads`) run the sockets, each connection on a
// strand of its own, and share the signalling rooms under one lock; blocking work (database, password
// hashing, speech) runs on small worker pools.
class HttpServer {
 public:
  HttpServer(const ServerConfig& config, Api& api);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; returns the bound port (useful with port 0). Throws on failure.
  std::uint16_t listen();
  // Serves on this thread and `ioThreads` - 1 more until `stop` and the drain that follows have finished.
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
