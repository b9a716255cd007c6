#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "faces.h"
#include "multipart.h"
#include "picture.h"
#include "studio_session.h"
#include "webrtc_peer.h"

namespace brivana::worker {

struct WorkerLimits {
  PictureLimits picture;  // stream pictures and avatars alike
  MultipartLimits form;
  std::size_t maxAvatarBody = 10 << 20;  // the whole multipart body of an avatar upload
  std::size_t maxJsonBody = 16 << 10;
  std::size_t maxOfferBody = 64 << 10;     // an SDP offer with every codec and candidate
  std::size_t maxStreamPicture = 2 << 20;  // one WebSocket message
};

struct WorkerRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
};

struct WorkerResponse {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
};

WorkerResponse detailResponse(int status, const std::string& detail);

class WorkerApi;

struct WorkerRoute {
  bool known = false;
  bool methodAllowed = false;
  std::string allow;  // for a 405 answer
  std::size_t bodyLimit = 0;
  WorkerResponse (WorkerApi::*handler)(const WorkerRequest&) = nullptr;
};

// The worker's HTTP endpoints, apart from the transport.
class WorkerApi {
 public:
  WorkerApi(StudioSession& session, std::string deviceName, const std::filesystem::path& cascadeDir,
            WorkerLimits limits = {});

  WorkerRoute route(const std::string& method, const std::string& path) const;
  // May take tens of milliseconds (an avatar is decoded and searched for its face): run it off the
  // IO thread.
  WorkerResponse handle(const WorkerRequest& request);

  const WorkerLimits& limits() const { return limits_; }

  // Whether health asks the studio straight for the picture stream (the default). Without it the
  // studio tries WebRTC first, is refused, and falls back to the stream: its own fall-back, on
  // purpose. Set it before serving.
  void setWsFastPath(bool on) { wsFastPath_ = on; }
  // Offers answer the studio's WebRTC through these peers; without them an offer is refused. Set it
  // before serving.
  void setWebRtc(WebRtcPeers* peers) { webrtc_ = peers; }

  // The endpoints' handlers, each named by its row of the route table.
  WorkerResponse health(const WorkerRequest& request);
  WorkerResponse setMode(const WorkerRequest& request);
  WorkerResponse setAvatar(const WorkerRequest& request);
  WorkerResponse offer(const WorkerRequest& request);
  WorkerResponse disconnect(const WorkerRequest& request);

 private:

  StudioSession& session_;
  std::string deviceName_;
  bool wsFastPath_ = true;
  WebRtcPeers* webrtc_ = nullptr;
  WorkerLimits limits_;
  std::mutex finderMutex_;
  FaceFinder finder_;  // for avatars; each stream has its own
};

}  // namespace brivana::worker
