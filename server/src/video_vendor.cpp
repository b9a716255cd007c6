#include "video_vendor.h"

#include "vendor_calls.h"

namespace brivana::server {

nlohmann::json vendorInput(const VideoJob& job) {
  nlohmann::json input{{"image_url", job.imageDataUrl}, {"prompt", job.prompt}};
  if (job.mode == "lip-sync") {
    // The speech drives the lips; the clip is as long as the speech.
    input["audio_url"] = job.audioDataUrl;
  } else {
    input["duration"] = std::to_string(job.durationSec);
    input["aspect_ratio"] = job.aspectRatio;
  }
  if (!job.referenceDataUrl.empty()) input["video_url"] = job.referenceDataUrl;
  return input;
}

std::optional<std::string> vendorVideoUrl(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto video = answer.find("video");
  if (video == answer.end() || !video->is_object()) return std::nullopt;
  const auto url = video->find("url");
  if (url == video->end() || !url->is_string() || url->get<std::string>().empty()) return std::nullopt;
  return url->get<std::string>();
}

VendorReply HttpsClient::post(const std::string& base, const std::string& modelId, const std::string& key,
                              const std::string& body, std::chrono::seconds timeout, const CancelFlag& cancelled) {
  auto call = prepareVendorCall(VendorCallId::FalTalkingVideo, base, key, {modelId});
  call.body = body;
  call.timeout = timeout;
  call.maxAnswerBytes = 8u << 20;  // the answer names the video; it does not carry it
  call.cancelled = cancelled;
  return callVendor(call);
}

}  // namespace brivana::server
