#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "studio_session.h"

namespace brivana::worker {

struct WebRtcAnswer {
  std::string sdp;        // the answer, ICE candidates included; empty on failure
  std::string sessionId;  // names this peer to /api/disconnect/{id}
  std::string error;      // for a `detail`
  bool busy = false;      // refused because another studio holds the stream
};

// Answers the studio's WebRTC offer with GStreamer's webrtcbin: the camera track is decoded, each
// picture goes through the studio session's mode like a stream picture, and the results go back as
// a VP8 track. The peer holds the session's stream, like a picture stream does. A peer whose camera
// track stops for `idleLimit` (the studio went without a disconnect) is closed.
class WebRtcPeers {
 public:
  WebRtcPeers(StudioSession& session, std::filesystem::path cascadeDir,
              std::chrono::milliseconds idleLimit = std::chrono::seconds(15));
  ~WebRtcPeers();

  // Whether GStreamer and the elements the peer needs are on this machine.
  static bool available();

  // Blocks until the answer's ICE candidates are gathered (about a second at most on loopback).
  WebRtcAnswer answer(const std::string& offerSdp);
  // Closes the peer with that session id; false when there is none.
  bool close(const std::string& sessionId);

  struct Peer;

 private:
  StudioSession& session_;
  std::filesystem::path cascadeDir_;
  std::chrono::milliseconds idleLimit_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Peer>> peers_;
  // Looks for idle peers: closing a pipeline from its own streaming thread would wait for itself.
  void closeIdlePeers();
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread watcher_;
};

}  // namespace brivana::worker
