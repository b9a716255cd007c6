#pragma once
// What every live video engine shares: its name, the connect options, how its status names
// map onto the live state, and the telemetry it reports.
#include <optional>
#include <string>
#include <string_view>

#include "engines/engine_kind.h"
#include "protocol/json.h"
#include "protocol/generated/live_session.h"

namespace brivana::engines {

// The one record given to `connect`; each engine reads only its own fields. Streams are
// handles; a picture is a blob id (an uploaded avatar's, see blobs.json) or an absolute URL.
struct EngineConnectOptions {
  std::string vpsUrl;
  std::string authToken;  // "" when signed out
  std::optional<std::string> localStream;
  std::string prompt;
  bool enhancePrompt = true;
  std::string apiKey;
  std::string modelId;
  std::optional<std::string> avatarImage;
  bool mirror = true;
  std::string endpointId;
  std::optional<std::string> avatarImageUrl;
  std::optional<std::string> backgroundPrompt, backgroundImageUrl;
  std::string mode;
  std::optional<std::string> avatarImageSource;
  bool listenToMic = true;
  std::optional<std::string> faceId;
};
// The fields the engine reads, as sent to its driver.
Json connectOptionsFor(EngineKind kind, const EngineConnectOptions& options);

// An engine's reported status as the live state, or none when the studio ignores it. The
// Decart kit names its own states; the others report the live states themselves.
std::optional<protocol::TelemetryState> liveStateForStatus(EngineKind kind, std::string_view status);

// The telemetry written when the engine's output stream arrives: the engine's fixed figures,
// or none where only the live state changes.
std::optional<protocol::LiveTelemetry> telemetryOnStream(EngineKind kind);
// Whether the engine reports its own frame rate and latency.
bool reportsTelemetry(EngineKind kind);
// Whether the engine's output carries the captured microphone tracks (canvas engines mix the
// capture's audio into their output), so the mute switch must reach them too.
bool outputCarriesCaptureAudio(EngineKind kind);
// What the user is told when the engine fails without a message of its own.
const char* failureFallback(EngineKind kind);

}  // namespace brivana::engines
