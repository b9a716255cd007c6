#pragma once
// What the live engines' vendors are asked for and how their answers are read: Decart's client
// tokens, Simli's session tokens and ICE servers, fal's realtime tokens and the two fal models that
// describe an avatar and lock it onto a camera frame: their bodies and how their answers are read.
// Paths and key headers come from the vendor call table; the endpoints in api.cpp send these calls
// with the server's keys.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/generated/endpoints.h"
#include "vendor_calls.h"

namespace brivana::server {

// Decart: a client key ("ek_…") the studio's kit connects with, living as long as a session may and
// limited to the model being connected ("" for any).
VendorCall decartClientTokenCall(const std::string& base, const std::string& key, const std::string& model);
// {"apiKey", "expiresAt"?} for the studio, or none when the answer holds no key.
std::optional<protocol::DecartTokenAnswer> decartClientToken(const nlohmann::json& answer);

// Simli: a session token for a face, and ICE servers for its WebRTC transport.
VendorCall simliSessionTokenCall(const std::string& base, const std::string& key, const std::string& faceId);
std::optional<std::string> simliSessionToken(const nlohmann::json& answer);
VendorCall simliIceServersCall(const std::string& base, const std::string& key);
// The list as given when it is a list of server records, else none.
std::optional<nlohmann::json> simliIceServers(const nlohmann::json& answer);

// fal: a realtime token valid for one app, minted with fal's REST API.
// The app alias of the scope the fal client names ("fal-ai/fast-flux" → "fast-flux"; a bare alias
// stays), or none for a scope that is not an endpoint id.
std::optional<std::string> falAppAlias(const std::string& app);
VendorCall falRealtimeTokenCall(const std::string& restBase, const std::string& key, const std::string& alias);
std::optional<std::string> falRealtimeToken(const nlohmann::json& answer);

// fal: a vision model's short description of who the avatar is.
VendorCall falDescribeAvatarCall(const std::string& runBase, const std::string& key, const std::string& avatarDataUrl);
std::optional<std::string> falAvatarDescription(const nlohmann::json& answer);

// fal: an image-editing model that puts the avatar into the camera frame's pose (and room).
struct AnchorRequest {
  std::string webcamFrameDataUrl;
  std::string avatarImageDataUrl;
  std::string backgroundPrompt;        // "" for none
  std::string backgroundImageDataUrl;  // "" for none
};
VendorCall falEdenAnchorCall(const std::string& runBase, const std::string& key, const AnchorRequest& request);
std::optional<std::string> falAnchorImageUrl(const nlohmann::json& answer);

}  // namespace brivana::server
