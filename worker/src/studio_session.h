#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modes.h"

namespace brivana::worker {

// What the worker holds for the one studio it serves: the mode and avatar set over HTTP and the
// open picture stream. A session begins with the first request that sets something and ends on
// `/api/disconnect/{id}`; a lost stream frees only the stream. Safe to use from any thread.
class StudioSession {
 public:
  struct Snapshot {
    Mode mode = Mode::liveportrait;
    std::shared_ptr<const Avatar> avatar;
    std::string id;  // "" while no session is open
    bool streaming = false;
  };

  Snapshot snapshot() const;
  void setMode(Mode mode);
  void setAvatar(std::shared_ptr<const Avatar> avatar);

  // A picture stream holds the stream until it ends; a WebRTC peer gives way to a newer stream.
  enum class Claim { holds, yields };

  // Claims the stream for a new socket or peer; `close` ends it from any thread. Returns the
  // stream's number, none while another stream holds it.
  std::optional<std::uint64_t> beginStream(std::function<void()> close, Claim claim = Claim::holds);
  void endStream(std::uint64_t stream);

  // Ends the session named `id`, closing its stream; false when no session has that id.
  bool end(const std::string& id);

 private:
  void openLocked();

  mutable std::mutex mutex_;
  Snapshot state_;
  std::uint64_t streamCount_ = 0;
  std::uint64_t stream_ = 0;  // 0: none
  std::function<void()> closeStream_;
  Claim claim_ = Claim::holds;
};

}  // namespace brivana::worker
