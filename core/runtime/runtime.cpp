#include "runtime/runtime.h"

namespace brivana {

namespace {
constexpr const char* kToastOwner = "toast";
}

Runtime::Runtime() {
  timers_.own(kToastOwner, [this](std::uint64_t, const protocol::TimerFired& e) { toasts_.onTimerFired(e.id); });
}

void Runtime::start(std::uint64_t seed, std::string origin, protocol::PlatformCapabilities capabilities) {
  random_.reseed(seed);
  origin_ = std::move(origin);
  capabilities_ = std::move(capabilities);
}

void Runtime::toast(std::string text, ToastTone tone) {
  toasts_.show(std::move(text), tone, wallNow_, random_, timers_.next(kToastOwner), *out_);
}

BlobId Runtime::publishBlob(Blob blob) {
  std::string contentType = blob.contentType;
  BlobId id = blobs_.add(std::move(blob));
  emit(protocol::BlobPublish{id, std::move(contentType)});
  return id;
}

void Runtime::releaseBlob(const BlobId& id) {
  // The core's own ids are released once; the shell's are not in the table.
  if (blobs_.release(id) || !id.starts_with("blob:core:")) emit(protocol::BlobRelease{id});
}

}  // namespace brivana
