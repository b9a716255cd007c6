#pragma once
// The cloud video model the talking-video endpoint relays to (fal's synchronous endpoint, one POST
// per clip held open until the video is made), and the outbound HTTPS client that reaches it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vendor_http.h"

namespace brivana::server {

class VideoVendor {
 public:
  virtual ~VideoVendor() = default;
  // POST `body` (JSON) to the model `modelId` at `base` with the vendor key; waits for the answer,
  // at most `timeout`. The body is taken, not copied: it holds the pictures and clips.
  virtual VendorReply post(const std::string& base, const std::string& modelId, const std::string& key,
                           std::string body, std::chrono::seconds timeout, const CancelFlag& cancelled) = 0;
};

// What the talking-video endpoint sends the model; the data URLs view the request that carried them.
struct VideoJob {
  std::string modelId;
  std::string mode;  // the model's kind, from the studio's catalogue: "lip-sync", "reference-v2v", "cinema-i2v"
  std::string_view imageDataUrl;
  std::string_view referenceDataUrl;  // "" without one
  std::string_view audioDataUrl;
  std::string prompt;
  std::string aspectRatio;
  int durationSec = 5;
};
// The model's input as JSON text, written in one pass so each data URL is copied once.
std::string vendorInput(const VideoJob& job);
// The finished video's address from the model's answer, if it has one.
std::optional<std::string> vendorVideoUrl(const nlohmann::json& answer);

// The vendor's own API through the server's one vendor client (vendor_http.h).
class HttpsClient final : public VideoVendor {
 public:
  VendorReply post(const std::string& base, const std::string& modelId, const std::string& key,
                   std::string body, std::chrono::seconds timeout, const CancelFlag& cancelled) override;
};

}  // namespace brivana::server
