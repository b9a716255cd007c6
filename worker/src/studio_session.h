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

  // Claims the stream for a new socket; `close` ends that socket from any thread. Returns the
  // stream's number, none while another stream is open.
  std::optional<std::uint64_t> beginStream(std::function<void()> close);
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
};

}  // namespace brivana::worker
