#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "studio_session.h"
#include "worker_api.h"

namespace brivana::worker {

inline constexpr std::uint16_t kDefaultPort = 8788;

struct WorkerServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  std::filesystem::path cascadeDir = kDefaultCascadeDir;
  // What every request and stream must carry: "Authorization: Bearer <token>", or "?token=<token>"
  // where a browser cannot set a header (the WebSocket). The backend hands it to the studio.
  std::string token;
  // The studio's page: the host's own scheme, and the development server and test pages on this
  // machine. A request naming another origin is refused.
  std::vector<std::string> allowedOrigins = {"brivana://studio", "http://127.0.0.1:*",
                                             "http://localhost:*", "http://[::1]:*"};
  std::size_t maxConnections = 64;
  // One address (an IPv6 /64) cannot take every connection.
  std::size_t maxConnectionsPerAddress = 16;
  std::size_t processingThreads = 2;  // picture processing and avatar uploads
  std::chrono::milliseconds headerTimeout{15000};
  // A stream whose studio stops answering pings for this long counts as lost.
  std::chrono::milliseconds streamIdleTimeout{20000};
  float answerQuality = 80;  // WebP quality of the generated pictures
  bool logRequests = true;
};

// HTTP and the picture stream on one port. One IO thread runs the sockets; decoding, processing and
// encoding run on a small pool.
class WorkerServer {
 public:
  WorkerServer(WorkerServerConfig config, WorkerApi& api, StudioSession& session);
  ~WorkerServer();
  WorkerServer(const WorkerServer&) = delete;
  WorkerServer& operator=(const WorkerServer&) = delete;

  // Binds and listens; returns the bound port (useful with port 0). Throws with a readable reason.
  std::uint16_t listen();
  // Serves until `stop`.
  void run();
  // Thread-safe: stops accepting and closes every socket.
  void stop();
  // Stops on SIGINT or SIGTERM.
  void stopOnSignals();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivana::worker
