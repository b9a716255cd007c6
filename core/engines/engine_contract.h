#pragma once
// What every live video engine shares: the connect options it is given, and the one record
// (`EngineDescriptor`) that says everything else the studio knows about an engine. Each engine's
// record lives in its own file beside this one and is reached through `descriptorOf`; the engine
// table in engine_choice.cpp, which also holds the choice and teardown orders, is all that names it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engines/engine_name.h"
#include "engines/gpu_flow_control.h"
#include "protocol/generated/live_session.h"
#include "protocol/generated/preferences.h"
#include "protocol/generated/studio.h"
#include "protocol/json.h"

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
  // What a backend credential step gave (Simli's session), for the connect it precedes.
  std::string sessionToken;
  Json iceServers;
};

// An engine that must get a credential from the backend before its driver connects.
struct CredentialAsk {
  std::optional<protocol::HttpRequest> request;  // none: decided without the backend
  std::optional<std::string> error;              // the start fails with it ("" for the fall-back)
};
struct CredentialStep {
  // The request to make, or the outcome at once; may fill the options (a key given directly).
  CredentialAsk (*ask)(std::string requestId, EngineConnectOptions& options);
  // The backend's answer into the options, or the message the start fails with.
  std::optional<std::string> (*read)(const protocol::HttpResponse& answer, EngineConnectOptions& options);
};

// The kit's statistics, as far as an engine's telemetry reads them.
struct EngineStats {
  std::optional<double> framesPerSecond, roundTripTimeSec;
};

// When the engine choice asks for a camera stream on the way to this engine.
enum class CameraCheck {
  NotNeeded,
  IfChosen,    // only once this engine's provider flag picked it
  BeforeFlag,  // as soon as the choice reaches it, whatever the flags (and for every row after)
};

// How an engine takes a new prompt while live.
enum class PromptUpdates {
  None,
  Unconfirmed,  // applied without an answer: the effect is announced at once
  Confirmed,    // answered with `enginePromptUpdated`: announced then
};

// How an engine announces a live face swap of one kind (a persona, or an uploaded portrait).
struct AvatarSwapTexts {
  const char* successPrefix;  // followed by the face's name
  const char* failure;        // "": announced as done whatever the answer
  bool atOnce = false;        // announced when sent rather than when answered
};

// How an engine takes a new face while live.
struct AvatarSwaps {
  bool withPrompt = true;          // the composed prompt rides along with the picture
  bool errorMessageFirst = false;  // the engine's own failure text, when it has one, is shown
  AvatarSwapTexts persona, uploaded;
  bool clearedOnRemove = false;  // removing the active portrait clears the engine's picture
};

// The capture an engine wants when its provider is on.
struct CaptureSize {
  int width, height, frameRate;
};

struct EngineDescriptor {
  EngineName kind;
  // The provider flag that makes the engine choice take this engine (none: the demo).
  bool protocol::ProviderFlags::*provider = nullptr;
  CameraCheck camera = CameraCheck::NotNeeded;
  const char* missingCameraText = "";  // shown (error) when the check fails
  std::optional<CaptureSize> capture = std::nullopt;  // none: the studio's 1280×720 at 30
  // The fields of the connect options the engine reads, as sent to its driver.
  Json (*connectOptions)(const EngineConnectOptions& options) = nullptr;
  // A reported status as the live state, or none when the studio ignores it.
  std::optional<protocol::TelemetryState> (*liveStateForStatus)(std::string_view status) = nullptr;
  // A status that ends the session without touching the live state (none: only "error" and
  // "idle" end it). Look updates stop going to the engine then.
  const char* sessionEndedStatus = nullptr;
  // The telemetry written when the output stream arrives: the engine's fixed figures, or none
  // where only the live state changes.
  std::optional<protocol::LiveTelemetry> telemetryOnStream = std::nullopt;
  bool reportsTelemetry = true;  // whether its own frame rate and latency are taken
  // Canvas engines mix the capture's audio into their output, so the mute switch must reach it.
  bool outputCarriesCaptureAudio = false;
  PromptUpdates promptUpdates = PromptUpdates::None;
  std::optional<AvatarSwaps> avatarSwaps = std::nullopt;  // none: the face stays until the next Go Live
  bool takesBackground = false;  // whether a virtual background reaches it while live
  bool relocksPose = false;
  // The success toast once connected, from the connect result and the active voice's label.
  std::string (*connectedText)(const Json& result, const std::string& voiceLabel) = nullptr;
  // What the user is told when the engine fails without a message of its own.
  const char* failureFallback = "";
  // The same for an error while live; none: `failureFallback`.
  const char* sessionErrorFallback = nullptr;
  // Backend credential before the connect; none: the engine connects at once.
  std::optional<CredentialStep> credential = std::nullopt;
  // Telemetry from the kit's statistics (`engineStats`), for the connect options it was given.
  EngineFigures (*figuresFromStats)(const EngineConnectOptions& options, const EngineStats& stats) = nullptr;
  // Whether it speaks audio clips handed to it (the talking avatar takes the live voice's speech).
  bool speaksAudio = false;
};

// The live states the engines that report them by those names share.
std::optional<protocol::TelemetryState> liveStateByName(std::string_view status);

const EngineDescriptor& descriptorOf(EngineName kind);
// The remote engines in the order the engine choice tries their provider flags.
std::span<const EngineDescriptor* const> engineChoice();
// The same engines in the order stop-all disconnects them.
std::span<const EngineDescriptor* const> engineTeardown();

// The result of the engine choice for these flags and whether a camera stream exists.
struct EngineChoice {
  const EngineDescriptor* engine = nullptr;  // none: a camera check failed, or no engine is on
  const char* missingCameraText = nullptr;   // set when a camera check failed
};
EngineChoice chooseEngine(const protocol::ProviderFlags& flags, bool hasCamera);
// The capture the chosen engine would want, for the flags alone (before a camera exists).
std::optional<CaptureSize> captureFor(const protocol::ProviderFlags& flags);

// Shorthands over `descriptorOf`.
inline Json connectOptionsFor(EngineName kind, const EngineConnectOptions& options) {
  return descriptorOf(kind).connectOptions(options);
}
inline const char* failureFallback(EngineName kind) { return descriptorOf(kind).failureFallback; }

}  // namespace brivana::engines
