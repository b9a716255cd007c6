// Decart's restyling of the camera, through its own client kit.
#include "engines/decart_engine.h"

#include <algorithm>
#include <cmath>

#include "backend/backend.h"
#include "runtime/text.h"

namespace brivana::engines {

namespace {

// The realtime models the studio offers. Every entry's rate is the kit's "ideal 30, max 30".
constexpr DecartModelEntry kDecartModels[] = {
    {"lucy-2.1", 30, 1280, 720},        {"lucy-2.5", 30, 1280, 720},
    {"lucy-2.6", 30, 1280, 720},        {"lucy-vton-3.5", 30, 1280, 720},
    {"lucy-vton-3.6", 30, 1280, 720},   {"lucy-latest", 30, 1280, 720},
    {"lucy-vton-latest", 30, 1280, 720}, {"lucy-restyle-2", 30, 1280, 704},
    {"lucy-restyle-latest", 30, 1280, 704},
};
constexpr const char* kStreamPath = "/v1/stream";

CredentialAsk askCredential(std::string requestId, EngineConnectOptions& options) {
  // The studio always asks its backend, with the session's token when signed in.
  const std::optional<std::string> token =
      options.authToken.empty() ? std::nullopt : std::optional(options.authToken);
  auto outcome = decartTokenRequest(std::move(requestId), options.apiKey, true, options.vpsUrl, token, options.modelId);
  if (auto* request = std::get_if<protocol::HttpRequest>(&outcome)) return {std::move(*request), std::nullopt};
  options.apiKey = std::get<std::string>(outcome);
  if (options.apiKey.empty()) return {std::nullopt, kDecartMissingKey};
  auto model = decartModelDefinition(options.modelId);
  if (auto* missing = std::get_if<std::string>(&model)) return {std::nullopt, *missing};
  return {};
}

std::optional<std::string> readCredential(const protocol::HttpResponse& answer, EngineConnectOptions& options) {
  auto read = readDecartToken(answer);
  if (read.error) return read.error;
  options.apiKey = *read.credential;
  auto model = decartModelDefinition(options.modelId);
  if (auto* missing = std::get_if<std::string>(&model)) return *missing;
  return std::nullopt;
}

}  // namespace

const DecartModelEntry* findDecartModel(std::string_view id) {
  for (const auto& entry : kDecartModels)
    if (id == entry.id) return &entry;
  return nullptr;
}

std::variant<protocol::DecartModel, std::string> decartModelDefinition(std::string_view id) {
  const auto* entry = findDecartModel(id);
  if (!entry) return "Model " + std::string(id) + " not found";
  return protocol::DecartModel{entry->id, kStreamPath, entry->fps, entry->width, entry->height};
}

std::variant<protocol::HttpRequest, std::string> decartTokenRequest(std::string requestId, std::string_view key,
                                                                    bool useBackend, std::string_view baseUrl,
                                                                    const std::optional<std::string>& token,
                                                                    std::string_view modelId) {
  if (useBackend && !backend::normalizeBaseUrl(baseUrl).empty())
    return backend::request<protocol::endpoints::DecartToken>(
        std::move(requestId), baseUrl, protocol::DecartTokenRequest{std::string(modelId)}, token);
  // Empty after trimming: the caller fails with kDecartMissingKey.
  return std::string(trimmed(key));
}

DecartCredential readDecartToken(const protocol::HttpResponse& answer) {
  if (answer.networkError || answer.status == 0) return {std::nullopt, ""};
  if (!backend::isSuccessStatus(answer.status)) {
    std::string message = "VPS token proxy returned " + std::to_string(answer.status);
    // The backend's own reason where it gives one, else whatever text came back.
    const Json body = backend::readJsonBody(answer.body);
    std::string reason;
    if (auto it = body.find("error"); it != body.end() && it->is_string()) reason = it->get<std::string>();
    if (reason.empty() && !body.contains("error")) reason = answer.body;
    if (!trimmed(reason).empty()) message += ": " + reason;
    return {std::nullopt, message};
  }
  const Json body = backend::readJsonBody(answer.body);
  for (const char* field : {"apiKey", "token"}) {
    auto it = body.find(field);
    if (it != body.end() && it->is_string() && !it->get<std::string>().empty())
      return {it->get<std::string>(), std::nullopt};
  }
  return {std::nullopt, "VPS token response did not include an apiKey or token."};
}

EngineFigures decartFigures(int modelFps, const EngineStats& stats) {
  const double fps = stats.framesPerSecond && *stats.framesPerSecond != 0 ? *stats.framesPerSecond : modelFps;
  const double rtt = stats.roundTripTimeSec.value_or(0.04);
  return {std::round(fps), std::max(12.0, std::round(rtt * 1000)), std::nullopt};
}

// Named only by the engine table (engine_choice.cpp), hence extern.
extern const EngineDescriptor kDecartEngine{
    .kind = EngineName::Decart,
    .provider = &protocol::ProviderFlags::decart,
    .camera = CameraCheck::BeforeFlag,
    .missingCameraText = "Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
    // Sent once the credential is resolved and the model found.
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      protocol::DecartConnectOptions options;
      options.apiKey = o.apiKey;
      auto model = decartModelDefinition(o.modelId);
      if (auto* found = std::get_if<protocol::DecartModel>(&model)) options.model = *found;
      if (auto text = trimmed(o.prompt); !text.empty())
        options.prompt = protocol::DecartInitialPrompt{std::string(text), o.enhancePrompt};
      options.avatarImage = o.avatarImage;
      options.mirror = o.mirror;
      options.localStream = o.localStream;
      return Json(options);
    },
    // The kit names its own states; "generating" and "disconnected" leave the live state as it is.
    .liveStateForStatus = [](std::string_view status) -> std::optional<protocol::TelemetryState> {
      if (status == "connected") return protocol::TelemetryState::Live;
      if (status == "connecting" || status == "reconnecting") return protocol::TelemetryState::Connecting;
      return std::nullopt;
    },
    // The kit says so only once its retries are spent or the session was closed.
    .sessionEndedStatus = "disconnected",
    .promptUpdates = PromptUpdates::Confirmed,
    .avatarSwaps = AvatarSwaps{.persona = {"Live avatar switched to ", "Failed to switch live avatar"},
                               .uploaded = {"Swapped live avatar to ", "Avatar selected locally, live sync failed"},
                               .clearedOnRemove = true},
    .connectedText = [](const Json&, const std::string&) -> std::string {
      return "Brivana Cloud HD Live connected";
    },
    .failureFallback = "Failed to connect to live cloud video.",
    .sessionErrorFallback = "Decart realtime session error.",
    .credential = CredentialStep{askCredential, readCredential},
    .figuresFromStats = [](const EngineConnectOptions& o, const EngineStats& stats) {
      const auto* model = findDecartModel(o.modelId);
      return decartFigures(model ? model->fps : 25, stats);
    },
};

}  // namespace brivana::engines
