#pragma once
// Sample blocks (the microphone for phrase capture, PCM16 for the avatar engine) reach the core
// by reference, never as JSON: about 23 blocks of 2048 samples a second would otherwise be
// printed and parsed as text. The subsystem that consumes a kind owns it here.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "protocol/generated/blobs.h"

namespace brivana {

using protocol::SampleKind;

// Valid only while it is being delivered: a consumer copies what it keeps.
struct SampleBlock {
  protocol::SampleBlockInfo info;
  std::span<const float> floats;   // phraseAudio
  std::span<const std::int16_t> pcm16;  // avatarPcm16
};

// Whether the block holds the samples its kind has (and only those).
inline bool holdsItsKind(const SampleBlock& block) {
  return block.info.kind == SampleKind::AvatarPcm16 ? block.floats.empty() : block.pcm16.empty();
}

class SampleSinks {
 public:
  using Consumer = std::function<void(const SampleBlock&)>;
  void own(SampleKind kind, Consumer consumer) { consumers_[kind] = std::move(consumer); }
  // False when no subsystem consumes the kind.
  bool deliver(const SampleBlock& block) const {
    auto it = consumers_.find(block.info.kind);
    if (it == consumers_.end()) return false;
    it->second(block);
    return true;
  }
  // True the first time only: a capture without its consumer would report every block.
  bool firstUnconsumed(SampleKind kind) { return unconsumedReported_.insert(kind).second; }

 private:
  std::map<SampleKind, Consumer> consumers_;
  std::set<SampleKind> unconsumedReported_;
};

}  // namespace brivana
