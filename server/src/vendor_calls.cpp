#include "vendor_calls.h"

#include <stdexcept>

namespace brivana::server {

namespace {

constexpr VendorAuth kDecartKey{"x-api-key", ""};
constexpr VendorAuth kSimliKey{"x-simli-api-key", ""};
constexpr VendorAuth kFalKey{"Authorization", "Key "};
constexpr VendorAuth kElevenLabsKey{"xi-api-key", ""};
constexpr VendorAuth kCartesiaKey{"X-API-Key", ""};

using Id = VendorCallId;
using Body = VendorBody;

constexpr VendorCallRow kVendorCalls[] = {
    {Id::DecartClientToken, "decart", "POST", "https://api.decart.ai/v1/client/tokens", "decart",
     kDecartKey, Body::Json, "expiresIn, allowedModels", "",
     "https://docs.platform.decart.ai/api-reference/create-client-token, "
     "https://docs.platform.decart.ai/getting-started/client-tokens"},
    {Id::SimliSessionToken, "simli", "POST", "https://api.simli.ai/compose/token", "simli",
     kSimliKey, Body::Json, "faceId, handleSilence, maxSessionLength, maxIdleTime", "",
     "https://docs.simli.com/api-reference/compose-session-token"},
    {Id::SimliIceServers, "simli", "GET", "https://api.simli.ai/compose/ice", "simli", kSimliKey,
     Body::None, "", "", "simli-client 3.0.2, dist/client.js (generateIceServers)"},
    {Id::FalRealtimeToken, "fal", "POST", "https://rest.alpha.fal.ai/tokens/", "falRest", kFalKey,
     Body::Json, "allowed_apps, token_expiration", "",
     "@fal-ai/client 1.10.1, src/auth.ts (getTemporaryAuthToken)"},
    {Id::FalDescribeAvatar, "fal", "POST", "https://fal.run/openrouter/router/vision", "fal",
     kFalKey, Body::Json, "model, prompt, image_urls", "",
     "https://fal.ai/models/openrouter/router/vision/api, "
     "https://fal.ai/docs/inference-api/sync/run-path"},
    {Id::FalEdenAnchor, "fal", "POST", "https://fal.run/fal-ai/nano-banana/edit", "fal", kFalKey,
     Body::Json, "prompt, image_urls, num_images, output_format", "",
     "https://fal.ai/models/fal-ai/nano-banana/edit/api, "
     "https://fal.ai/docs/inference-api/sync/run-path"},
    {Id::FalTalkingVideo, "fal", "POST", "https://fal.run/{model}", "videoVendorUrl", kFalKey,
     Body::Json, "image_url, prompt, audio_url | duration, aspect_ratio; video_url", "",
     "https://fal.ai/docs/inference-api/sync/run-path, each model's API page on fal.ai/models"},
    {Id::ElevenLabsSpeech, "elevenlabs", "POST",
     "https://api.elevenlabs.io/v1/text-to-speech/{voice_id}?output_format=mp3_44100_128",
     "elevenlabs", kElevenLabsKey, Body::Json, "text, model_id", "accept: audio/mpeg",
     "https://elevenlabs.io/docs/api-reference/text-to-speech/convert"},
    {Id::ElevenLabsSpeechToSpeech, "elevenlabs", "POST",
     "https://api.elevenlabs.io/v1/speech-to-speech/{voice_id}?output_format=mp3_44100_128",
     "elevenlabs", kElevenLabsKey, Body::Multipart, "audio (file), model_id", "accept: audio/mpeg",
     "https://elevenlabs.io/docs/api-reference/speech-to-speech/convert"},
    {Id::ElevenLabsAddVoice, "elevenlabs", "POST", "https://api.elevenlabs.io/v1/voices/add",
     "elevenlabs", kElevenLabsKey, Body::Multipart, "name, files (file)",
     "accept: application/json", "https://elevenlabs.io/docs/api-reference/voices/ivc/create"},
    {Id::CartesiaSpeech, "cartesia", "POST", "https://api.cartesia.ai/tts/bytes", "cartesia",
     kCartesiaKey, Body::Json,
     "model_id, transcript, voice {mode, id}, output_format {container, sample_rate, bit_rate}, "
     "language",
     "Cartesia-Version: 2024-06-10", "https://docs.cartesia.ai/2024-06-10/api-reference/tts/bytes"},
    // fal's live-video bridge: the studio's Eden engine makes these through the fal proxy, which
    // adds the key.
    {Id::FalBridgeSession, "fal", "POST", "https://wma.fal.run/session", "", kFalKey, Body::Json,
     "app_id, sdp, type", "", "fal's World Model Accelerator documentation (raw WebRTC path)"},
    {Id::FalBridgeHeartbeat, "fal", "POST", "https://wma.fal.run/session/heartbeat", "", kFalKey,
     Body::Json, "session_id", "", "fal's World Model Accelerator documentation (raw WebRTC path)"},
    {Id::FalAppIce, "fal", "POST", "https://fal.run/{app}/ice", "", kFalKey, Body::Json, "{}", "",
     "fal's World Model Accelerator documentation (ICE servers from the app)"},
};

// "https://host[:port]" of a documented URL.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

std::span<const VendorCallRow> vendorCalls() {
  return kVendorCalls;
}

const VendorCallRow& vendorCallRow(VendorCallId id) {
  for (const auto& row : kVendorCalls)
    if (row.id == id) return row;
  throw std::logic_error("a vendor call without a row");
}

std::map<std::string, std::string> documentedVendorBaseUrls() {
  std::map<std::string, std::string> bases;
  for (const auto& row : kVendorCalls) {
    const std::string base = row.base;
    if (!base.empty() && base != "videoVendorUrl") bases.emplace(base, originOf(row.url));
  }
  return bases;
}

void authorizeVendorCall(VendorCall& call, const VendorAuth& auth, const std::string& key) {
  call.headers[auth.header] = std::string(auth.prefix) + key;
}

VendorCall prepareVendorCall(VendorCallId id, const std::string& base, const std::string& key,
                             const std::vector<std::string>& values) {
  const auto& row = vendorCallRow(id);
  const std::string url = row.url;
  std::string target = url.substr(originOf(url).size());
  for (const auto& value : values) {
    const auto open = target.find('{');
    const auto close = target.find('}', open);
    if (open == std::string::npos || close == std::string::npos)
      throw std::logic_error("a value without a placeholder");
    target.replace(open, close - open + 1, value);
  }
  if (target.find('{') != std::string::npos)
    throw std::logic_error("a placeholder without a value");

  VendorCall call;
  call.method = row.method;
  call.baseUrl = base;
  call.target = target;
  authorizeVendorCall(call, row.auth, key);
  for (std::string_view rest = row.headers; !rest.empty();) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    const auto colon = line.find(": ");
    call.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (row.body == VendorBody::Json) call.contentType = "application/json";
  return call;
}

}  // namespace brivana::server
