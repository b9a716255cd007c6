#include "studio_session.h"

#include <random>

namespace brivana::worker {

StudioSession::Snapshot StudioSession::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StudioSession::openLocked() {
  if (!state_.id.empty()) return;
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) state_.id += kHex[random() % 16];
}

void StudioSession::setMode(Mode mode) {
  std::lock_guard lock(mutex_);
  openLocked();
  state_.mode = mode;
}

void StudioSession::setAvatar(std::shared_ptr<const Avatar> avatar) {
  std::lock_guard lock(mutex_);
  openLocked();
  state_.avatar = std::move(avatar);
}

std::optional<std::uint64_t> StudioSession::beginStream(std::function<void()> close, Claim claim) {
  std::function<void()> overtaken;
  std::optional<std::uint64_t> granted;
  {
    std::lock_guard lock(mutex_);
    if (stream_ != 0 && claim_ == Claim::holds) return std::nullopt;
    overtaken = std::move(closeStream_);
    openLocked();
    stream_ = ++streamCount_;
    closeStream_ = std::move(close);
    claim_ = claim;
    state_.streaming = true;
    granted = stream_;
  }
  if (overtaken) overtaken();
  return granted;
}

void StudioSession::endStream(std::uint64_t stream) {
  std::lock_guard lock(mutex_);
  if (stream != stream_) return;
  stream_ = 0;
  closeStream_ = nullptr;
  state_.streaming = false;
}

bool StudioSession::end(const std::string& id) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (id.empty() || id != state_.id) return false;
    close = std::move(closeStream_);
    state_ = Snapshot{};
    stream_ = 0;
  }
  if (close) close();
  return true;
}

}  // namespace brivana::worker
