#include "live_vendors.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace brivana::server {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kTokenTimeout{20};
constexpr std::chrono::seconds kModelTimeout{120};
constexpr std::size_t kTokenAnswerBytes = 64u << 10;
constexpr std::size_t kModelAnswerBytes = 8u << 20;

// fal's realtime tokens live two minutes, as its own client asks for; the client mints a fresh one
// whenever it reconnects.
constexpr int kFalTokenSeconds = 120;
// Decart's longest client-key lifetime: the kit reconnects with the key it was opened with, and an
// expired key refuses every reconnect, so the key has to outlive the session.
constexpr int kDecartTokenSeconds = 3600;
// Simli bills by the session: a session ends after an hour, or five idle minutes.
constexpr int kSimliMaxSessionSeconds = 3600;
constexpr int kSimliMaxIdleSeconds = 300;

constexpr const char* kDescribeLlm = "google/gemini-2.5-flash";
constexpr std::size_t kMaxDescriptionChars = 600;

// The row's call with a JSON body.
VendorCall jsonCall(VendorCallId id, const std::string& base, const std::string& key, const json& body,
                    std::chrono::seconds timeout, std::size_t maxAnswer, const std::vector<std::string>& values = {}) {
  auto call = prepareVendorCall(id, base, key, values);
  call.body = body.dump();
  call.timeout = timeout;
  call.maxAnswerBytes = maxAnswer;
  return call;
}

std::optional<std::string> nonEmptyText(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool endpointChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

VendorCall decartClientTokenCall(const std::string& base, const std::string& key, const std::string& model) {
  json body{{"expiresIn", kDecartTokenSeconds}};
  if (!model.empty()) body["allowedModels"] = json::array({model});
  return jsonCall(VendorCallId::DecartClientToken, base, key, body, kTokenTimeout, kTokenAnswerBytes);
}

std::optional<protocol::DecartTokenAnswer> decartClientToken(const json& answer) {
  auto key = nonEmptyText(answer, "apiKey");
  if (!key) return std::nullopt;
  return protocol::DecartTokenAnswer{*key, nonEmptyText(answer, "expiresAt")};
}

VendorCall simliSessionTokenCall(const std::string& base, const std::string& key, const std::string& faceId) {
  return jsonCall(VendorCallId::SimliSessionToken, base, key,
                  json{{"faceId", faceId},
                       {"handleSilence", true},
                       {"maxSessionLength", kSimliMaxSessionSeconds},
                       {"maxIdleTime", kSimliMaxIdleSeconds}},
                  kTokenTimeout, kTokenAnswerBytes);
}

std::optional<std::string> simliSessionToken(const json& answer) { return nonEmptyText(answer, "session_token"); }

VendorCall simliIceServersCall(const std::string& base, const std::string& key) {
  auto call = prepareVendorCall(VendorCallId::SimliIceServers, base, key);
  call.timeout = kTokenTimeout;
  call.maxAnswerBytes = kTokenAnswerBytes;
  return call;
}

std::optional<json> simliIceServers(const json& answer) {
  if (!answer.is_array() || answer.empty()) return std::nullopt;
  const bool records = std::all_of(answer.begin(), answer.end(), [](const json& server) {
    return server.is_object() && server.contains("urls") && (server["urls"].is_string() || server["urls"].is_array());
  });
  if (!records) return std::nullopt;
  return std::optional<json>(std::in_place, answer);
}

std::optional<std::string> falAppAlias(const std::string& app) {
  if (app.empty() || app.size() > 200) return std::nullopt;
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    const auto slash = app.find('/', start);
    segments.push_back(app.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    const auto& segment = segments.back();
    if (segment.empty() || !std::isalnum(static_cast<unsigned char>(segment.front())) ||
        !std::all_of(segment.begin(), segment.end(), endpointChar))
      return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // "owner/alias" or "owner/alias/path…": the token is for the app, whatever its path.
  return segments.size() == 1 ? segments[0] : segments[1];
}

VendorCall falRealtimeTokenCall(const std::string& restBase, const std::string& key, const std::string& alias) {
  return jsonCall(VendorCallId::FalRealtimeToken, restBase, key,
                  json{{"allowed_apps", json::array({alias})}, {"token_expiration", kFalTokenSeconds}}, kTokenTimeout,
                  kTokenAnswerBytes);
}

// fal answers with the token as a JSON string.
std::optional<std::string> falRealtimeToken(const json& answer) {
  if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) return std::nullopt;
  return answer.get<std::string>();
}

VendorCall falDescribeAvatarCall(const std::string& runBase, const std::string& key, const std::string& avatarDataUrl) {
  const json input{
      {"model", kDescribeLlm},
      {"image_urls", json::array({avatarDataUrl})},
      {"prompt",
       "Describe the person in this portrait so that a video model can draw the same person: apparent age, "
       "gender presentation, skin tone, face shape, eyes, hair (colour, length, style), facial hair, glasses "
       "and clothing. One sentence of at most 60 words, without the background or the lighting, and nothing "
       "but the description."}};
  return jsonCall(VendorCallId::FalDescribeAvatar, runBase, key, input, kModelTimeout, kModelAnswerBytes);
}

std::optional<std::string> falAvatarDescription(const json& answer) {
  auto text = nonEmptyText(answer, "output");
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  const auto last = text->find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  std::string description = text->substr(first, last - first + 1);
  if (description.size() > kMaxDescriptionChars) {
    std::size_t cut = kMaxDescriptionChars;
    while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    description.resize(cut);
  }
  return description;
}

VendorCall falEdenAnchorCall(const std::string& runBase, const std::string& key, const AnchorRequest& request) {
  json images = json::array({request.webcamFrameDataUrl, request.avatarImageDataUrl});
  std::string scene;
  if (!request.backgroundImageDataUrl.empty()) {
    images.push_back(request.backgroundImageDataUrl);
    scene = "Put them in the room of the third image, filling the whole background.";
  } else if (!request.backgroundPrompt.empty()) {
    scene = "Replace the background with: " + request.backgroundPrompt + ".";
  } else {
    scene = "Keep the background of the first image exactly as it is.";
  }
  const json input{
      {"prompt",
       "Replace the person in the first image with the person of the second image: their face, skin, hair and "
       "outfit, in exactly the head angle, body pose, framing, camera distance and lighting of the first image. " +
           scene + " A photorealistic, unedited webcam frame with one single person."},
      {"image_urls", std::move(images)},
      {"num_images", 1},
      {"output_format", "jpeg"}};
  return jsonCall(VendorCallId::FalEdenAnchor, runBase, key, input, kModelTimeout, kModelAnswerBytes);
}

std::optional<std::string> falAnchorImageUrl(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto images = answer.find("images");
  if (images == answer.end() || !images->is_array() || images->empty()) return std::nullopt;
  return nonEmptyText(images->front(), "url");
}

}  // namespace brivana::server
