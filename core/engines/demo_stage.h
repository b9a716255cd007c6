#pragma once
// What the local demo renderer draws, and its frame-rate report.
#include <optional>
#include <string>

#include "looks/effects.h"
#include "protocol/generated/live_session.h"
#include "voice/catalogue.h"

namespace brivana::engines {

inline constexpr size_t kSubtitleLimit = 76;
inline constexpr const char* kDemoFallbackFilter = "contrast(1.06) saturate(1.08)";
inline constexpr const char* kDemoEmptySubtitle =
    "Connect your Decart API key in Settings for live full-character WebRTC swaps";

struct DemoLook {
  const voice::Persona* persona = nullptr;
  const looks::LiveEffect* effect = nullptr;  // "fx-none" counts as none
  std::string promptText;
  std::optional<std::string> avatarUrl;  // a persona's picture
  std::optional<protocol::BlobId> avatarBlob;  // an uploaded one, in its place
};

protocol::DemoPaint demoPaint(const DemoLook& look);
// 1280×720 at 30 frames a second, the size and rate of the demo's output.
protocol::DemoCanvas demoCanvas();

// The first `limit` characters (code points) followed by "…" when the text is longer.
std::string truncateWithEllipsis(const std::string& text, size_t limit);

// Counts drawn frames and reports a whole frame rate no more often than once per second.
class FpsSampler {
 public:
  void reset(double now) {
    frames_ = 0;
    lastSample_ = now;
  }
  std::optional<int> onFrame(double t);

 private:
  int frames_ = 0;
  double lastSample_ = 0;
};

}  // namespace brivana::engines
