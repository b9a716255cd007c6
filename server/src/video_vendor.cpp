#include "video_vendor.h"

#include "vendor_calls.h"

#include <utility>
#include <vector>

namespace brivana::server {

namespace {

// `"name":"value",` with the value escaped as JSON has it; the value is valid UTF-8.
void appendMember(std::string& out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\":\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  out += "\",";
}

}  // namespace

std::string vendorInput(const VideoJob& job) {
  std::vector<std::pair<std::string_view, std::string_view>> members{{"image_url", job.imageDataUrl}, {"prompt", job.prompt}};
  const std::string duration = std::to_string(job.durationSec);
  if (job.mode == "lip-sync") {
    // The speech drives the lips; the clip is as long as the speech.
    members.emplace_back("audio_url", job.audioDataUrl);
  } else {
    members.emplace_back("duration", duration);
    members.emplace_back("aspect_ratio", job.aspectRatio);
  }
  if (!job.referenceDataUrl.empty()) members.emplace_back("video_url", job.referenceDataUrl);
  std::size_t size = 2;
  for (const auto& [name, value] : members) size += name.size() + value.size() + 6;
  std::string out = "{";
  out.reserve(size + 64);  // escapes are rare in these values
  for (const auto& [name, value] : members) appendMember(out, name, value);
  out.back() = '}';
  return out;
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
                              std::string body, std::chrono::seconds timeout, const CancelFlag& cancelled) {
  auto call = prepareVendorCall(VendorCallId::FalTalkingVideo, base, key, {modelId});
  call.body = std::move(body);
  call.timeout = timeout;
  call.maxAnswerBytes = 8u << 20;  // the answer names the video; it does not carry it
  call.cancelled = cancelled;
  return callVendor(call);
}

}  // namespace brivana::server
