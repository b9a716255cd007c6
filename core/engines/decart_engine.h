#pragma once
// Decart's realtime restyling: the studio's own model table (the kit's catalogue lacks some of
// the studio's models), the credential the kit is opened with, and its telemetry.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engines/engine_contract.h"
#include "protocol/generated/decart.h"

namespace brivana::engines {

struct DecartModelEntry {
  const char* id;
  int fps;  // the kit's ideal rate
  int width, height;
};

// The entry of a model id, or none for an id the studio does not offer.
const DecartModelEntry* findDecartModel(std::string_view id);
// "Model {id} not found" when the id is not in the table.
std::variant<protocol::DecartModel, std::string> decartModelDefinition(std::string_view id);

// The credential: from the backend when asked to use it and a base URL is set, else the key
// itself, trimmed. `token` is the session's bearer token, none when signed out. The backend is told
// the model, so that the key it mints opens that model alone.
std::variant<protocol::HttpRequest, std::string> decartTokenRequest(std::string requestId, std::string_view key,
                                                                    bool useBackend, std::string_view baseUrl,
                                                                    const std::optional<std::string>& token,
                                                                    std::string_view modelId);
inline constexpr const char* kDecartMissingKey =
    "Add your Decart API key in Settings (or switch to Demo Preview mode).";
// The backend's answer: the credential, or the message the start fails with ("" when the
// request got no answer at all).
struct DecartCredential {
  std::optional<std::string> credential, error;
};
DecartCredential readDecartToken(const protocol::HttpResponse& answer);

// fps: the kit's inbound rate when present and not 0, else the model's; latency: the round trip
// (40 ms when missing), at least 12 ms.
EngineFigures decartFigures(int modelFps, const EngineStats& stats);

}  // namespace brivana::engines
