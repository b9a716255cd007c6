#pragma once
// The studio core's root: owns the root state and turns each event into commands.
#include <map>
#include <optional>
#include <string>

#include "engines/demo_stage.h"
#include "engines/engine_contract.h"
#include "protocol/protocol.h"
#include "studio/random.h"
#include "studio/root_state.h"
#include "studio/account.h"
#include "studio/layout.h"
#include "studio/preferences.h"
#include "studio/recording.h"
#include "studio/routes.h"
#include "studio/studio_context.h"

namespace brivana {

class StudioApp {
 public:
  StudioApp();
  protocol::Commands dispatch(const protocol::Event& event);
  // What the views render: compact, no catalogues, no secrets.
  Json viewModel() const;
  const RootState& state() const { return state_; }
  const Layout& layout() const { return layout_; }
  const Preferences& preferences() const { return preferences_; }
  const Account& account() const { return account_; }
  const Recording& recording() const { return recording_; }
  const std::vector<ToastMessage>& toasts() const { return context_.toasts().toasts(); }
  // Changes whenever the view model may have changed, so the shell reads it only then.
  uint64_t revision() const { return context_.revision_; }

  // ---- operations other modules call; each returns the commands it needs run ----
  protocol::Commands showToast(std::string text, ToastTone tone = ToastTone::Info);
  // Flags from the backend sign-in. Any cloud provider switches to the cloud engine; the
  // studio never switches back to the demo on its own.
  protocol::Commands deliverProviders(const ProviderFlags& providers);
  // The sign-in chose another backend: stored at once, without a toast.
  protocol::Commands changeBaseUrl(std::string vpsUrl);
  // Sign-out: everything live stops, the peer room is left and the token forgotten.
  protocol::Commands endBackendSession();
  protocol::Commands stopAll();

 private:
  // Hands an event to the subsystem that handles it.
  template <class Event>
  void route(const Event& event);

  // ---- events ----
  void onEvent(const protocol::Start& e);
  void onEvent(const protocol::StorageLoaded& e);
  void onEvent(const protocol::TimerFired& e);
  void onEvent(const protocol::HttpResponse& e);
  void onEvent(const protocol::MediaCaptured& e);
  void onEvent(const protocol::MediaDevicesListed& e);
  void onEvent(const protocol::EngineConnectResult& e);
  void onEvent(const protocol::EngineStatus& e);
  void onEvent(const protocol::EngineRemoteStream& e);
  void onEvent(const protocol::EngineTelemetry& e);
  void onEvent(const protocol::EngineError& e);
  void onEvent(const protocol::EnginePromptUpdated& e);
  void onEvent(const protocol::EnginePoseRelocked& e);
  void onEvent(const protocol::DemoFrame& e);
  void onEvent(const protocol::StartLive& e);
  void onEvent(const protocol::ToggleLive& e);
  void onEvent(const protocol::ToggleMic& e);
  void onEvent(const protocol::ToggleCam& e);
  void onEvent(const protocol::ToggleMirror& e);
  void onEvent(const protocol::RelockPose& e);
  void onEvent(const protocol::RefreshDevices& e);
  void onEvent(const protocol::ChangeEngineMode& e);
  void onEvent(const protocol::SelectDevice& e);

  // ---- live session ----
  void goLive();
  void applyStopAll();
  void connectCloudEngine(const std::optional<protocol::MediaStreamInfo>& camera);
  void failCloudStart(const std::string& message, const std::string& fallback);
  // The engine failed or went idle: nothing more is routed to it until the next connect.
  void forgetConnectedEngine(engines::EngineKind kind);
  void startDemo(const std::optional<protocol::MediaStreamInfo>& camera);
  void emitEngineConnect(engines::EngineKind kind, const engines::EngineConnectOptions& options);
  bool isCurrent(int generation) const { return generation == generation_; }
  engines::DemoLook demoLook() const;
  void pushDemoLook();
  void selectEffect(const looks::LiveEffect& effect);
  void setState(TelemetryState state) { state_.telemetry.state = state; }

  // ---- shared ----
  void toast(std::string text, ToastTone tone) { context_.toast(std::move(text), tone); }
  void applyEndBackendSession();

  void emit(protocol::Command command) { context_.emit(std::move(command)); }

  friend class StudioContext;
  StudioContext context_{*this};
  Layout layout_{context_};
  Preferences preferences_{context_};
  Account account_{context_};
  Recording recording_{context_};
  RootState state_;

  // Every Go Live and every stop-all starts a new generation; results of older ones are
  // stale and dropped.
  int generation_ = 0;
  bool avatarVoiceWasRunning_ = false;  // at the moment Go Live was pressed
  EngineMode pressedEngineMode_ = EngineMode::Demo;  // likewise: later changes wait for the next Go Live
  std::optional<protocol::MediaStreamInfo> camera_;  // of the current attempt
  std::optional<engines::EngineKind> pendingEngine_;    // connecting
  std::optional<engines::EngineKind> connectedEngine_;  // live
  // Prompt updates waiting for the engine's answer, by call number: the effect to announce.
  int promptCall_ = 0;
  std::map<int, std::string> effectAnnouncements_;
  bool demoCreated_ = false;
  bool demoRunning_ = false;
  engines::FpsSampler demoFps_;

};

}  // namespace brivana
