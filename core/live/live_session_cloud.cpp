// The live session's part for the cloud engine's Eden stream: what the stream reports becomes the
// engine's callbacks, and the looks' live updates reach it while it holds a session.
#include "live/live_session.h"
#include "looks/looks.h"

namespace brivana {

namespace {
using engines::EngineName;
constexpr auto kCloud = EngineName::Cloud;
}  // namespace

// Each engine part registers the answers it waits for.
LiveSession::LiveSession(Runtime& runtime, Teardown& teardown, Account& account, LiveVoice& liveVoice, Looks& looks,
                         PeerLink& peerLink, const Preferences& preferences, VoiceOutput& voiceOutput)
    : runtime_(runtime),
      teardown_(teardown),
      account_(account),
      liveVoice_(liveVoice),
      looks_(looks),
      peerLink_(peerLink),
      preferences_(preferences),
      voiceOutput_(voiceOutput),
      eden_(runtime, edenCallbacks()) {
  ownFluxRoutes();
  ownCredentialRoutes();
  ownProviderWaitRoute();
}

engines::EdenStream::Callbacks LiveSession::edenCallbacks() {

  return {
      .status = [this](const char* status) { onEvent(protocol::EngineStatus{kCloud, generation_, status}); },
      .remoteStream = [this](const protocol::MediaStreamInfo& stream) {
        onEvent(protocol::EngineRemoteStream{kCloud, generation_, stream});
      },
      .telemetry = [this](double fps, double latencyMs) {
        onEvent(protocol::EngineTelemetry{kCloud, generation_, fps, latencyMs, std::nullopt});
      },
      .notice = [this](const std::string& text) { runtime_.toast(text, ToastTone::Info); },
      .error = [this](const std::string& message) { onEvent(protocol::EngineError{kCloud, generation_, message}); },
      .connected = [this](bool ok, const std::string& error) {
        onEvent(protocol::EngineConnectResult{kCloud, generation_, ok, error, ok ? Json("eden") : Json()});
      },
      // The idle of the old session's close made the engine unconnected; the new one is live.
      .liveAgain = [this] {
        if (state_.sessionEngine == kCloud && !pendingEngine_) connectedEngine_ = kCloud;
      },
      .avatarUpdated = [this](int call, bool ok) {
        looks_.onEvent(protocol::EngineAvatarUpdated{kCloud, generation_, call, ok, ""});
      },
      .backgroundUpdated = [this](int call) {
        looks_.onEvent(protocol::EngineBackgroundUpdated{kCloud, generation_, call, true, ""});
      },
      .poseRelocked = [this](bool result) {
        onEvent(protocol::EnginePoseRelocked{kCloud, generation_, true, result, ""});
      },
  };
}

void LiveSession::onEvent(const protocol::EdenPageClosing& e) {
  if (!isCurrent(e.generation)) return;
  eden_.onEvent(e);
  runtime_.emit(protocol::EngineDisconnect{EngineName::Cloud});
}

void LiveSession::sendEngineUpdate(protocol::EngineUpdatePrompt update) {
  if (update.engine == EngineName::Cloud && eden_.holdsSession()) return eden_.updatePrompt(update.prompt);
  runtime_.emit(std::move(update));
}

void LiveSession::sendEngineUpdate(protocol::EngineUpdateAvatar update) {
  if (update.engine == EngineName::Cloud && eden_.holdsSession())
    return eden_.updateAvatar(update.call, update.image, update.prompt);
  runtime_.emit(std::move(update));
}

void LiveSession::sendEngineUpdate(protocol::EngineUpdateBackground update) {
  if (update.engine == EngineName::Cloud && eden_.holdsSession())
    return eden_.updateBackground(update.call, update.prompt, update.image);
  runtime_.emit(std::move(update));
}

}  // namespace brivana
