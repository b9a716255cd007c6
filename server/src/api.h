#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "config.h"
#include "protocol/generated/endpoints.h"
#include "speech.h"
#include "video_vendor.h"
#include "voice_store.h"

namespace brivana::server {

class Api;
struct ApiRequest;
struct ApiResponse;
struct RequestLimits;

struct RouteInfo {
  bool known = false;
  bool methodAllowed = false;
  std::string allow;  // for 405 answers
  std::size_t bodyLimit = 16 * 1024;
  bool needsAuth = true;
  bool hashesPassword = false;  // runs Argon2id: kept apart from the other work
  bool callsVendor = false;     // may wait on a vendor: kept apart from the other work
  ApiResponse (Api::*handler)(ApiRequest&) = nullptr;
};

// Where a handler may send its answer piece by piece as a vendor gives it (the fal proxy). The HTTP
// layer offers one when the client can take a chunked answer; each call returns false once the client
// has gone.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // The status and headers (`headers`, `rawContentType`), before any of the body.
  virtual bool begin(const ApiResponse& head) = 0;
  virtual bool write(std::string piece) = 0;
};

struct ApiRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string client;  // remote address, for rate limits
  std::string bearerToken;
  std::optional<SessionInfo> session;  // set by the HTTP layer for routes that need it
  CancelFlag cancelled;                // set once the client has gone, for work that waits on others
  // Lower-case names; a repeated header's values joined by ", ".
  std::map<std::string, std::string> headers = {};
  AnswerStream* answerStream = nullptr;  // none: the answer is returned whole

  std::string header(const std::string& lowerCaseName) const;
};

struct ApiResponse {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::vector<std::pair<std::string, std::string>> headers;
  // An answer passed on as a vendor gave it (the fal proxy): sent instead of `body`.
  std::optional<std::string> rawBody = std::nullopt;
  std::string rawContentType = {};
  // The answer went out whole through the request's `answerStream`. A stream that was begun but is
  // not marked so ended early, and the client must see it cut off.
  bool streamed = false;
};

ApiResponse errorResponse(int status, const std::string& message);

// The endpoints, independent of the transport. `route` is cheap, stateless and runs on the IO threads;
// `authenticate` and `handle` may block (database, password hashing, speech) and run on workers.
class Api {
 public:
  using Clock = std::function<std::int64_t()>;  // wall-clock milliseconds

  Api(const ServerConfig& config, AccountStore& accounts, VoiceStore& voices, Synthesizer& speech, Clock clock);

  RouteInfo route(const std::string& method, const std::string& path) const;
  // The token from an "Authorization: Bearer …" header value; "" when absent or malformed.
  static std::string bearerToken(const std::string& authorization);
  std::optional<SessionInfo> authenticate(const std::string& token);
  static ApiResponse unauthorized(bool tokenGiven);
  ApiResponse handle(ApiRequest request);

  nlohmann::json providers() const;
  // Where talking videos are made when the video vendor's key is configured; none keeps speech only.
  void setVideoVendor(VideoVendor* vendor) { videoVendor_ = vendor; }

  // The endpoint's handler: one specialization per row of the route table
  // (core/protocol/schema/endpoints.json), in api.cpp. An endpoint without one does not compile.
  template <class Endpoint>
  ApiResponse handler(ApiRequest& r) = delete;

 private:
  // Reads email and password, runs sign-in or sign-up with them, and answers the session.
  using Authenticate = AuthResult (AccountStore::*)(const std::string&, const std::string&,
                                                    const std::string&, std::int64_t);
  ApiResponse authenticate(const ApiRequest& r, Authenticate operation);
  struct RelayedVideo {
    std::optional<std::string> url;  // none: `refusal` says why
    ApiResponse refusal;
  };
  RelayedVideo relayVideo(const std::string& modelId, std::string input, const CancelFlag& cancelled);
  static ApiResponse notEnabled(const std::string& label);
  ApiResponse translationRefusal() const;
  // Speech from a configured vendor that has the voice: ElevenLabs for an ElevenLabs id, else
  // Cartesia for a Cartesia id. `used` is false when none applies (espeak-ng speaks then).
  struct VendorSpeech {
    bool used = false;
    std::string audio, mimeType, provider;
    std::optional<ApiResponse> error;
  };
  VendorSpeech vendorSpeech(const std::string& text, const std::string& cartesiaVoiceId,
                            const std::string& elevenVoiceId) const;
  protocol::SessionAnswer sessionAnswer(const SessionInfo& s, std::optional<std::string> token) const;
  RequestLimits limits() const;
  // Speech within the configured length, or the answer that refuses it.
  std::optional<Speech> synthesise(const std::string& text, const VoiceSpec& voice, ApiResponse& error);

  const ServerConfig& config_;
  AccountStore& accounts_;
  VoiceStore& voices_;
  Synthesizer& speech_;
  Clock clock_;
  PreviewCache previews_{256, 32u << 20};
  VideoVendor* videoVendor_ = nullptr;
};

}  // namespace brivana::server
