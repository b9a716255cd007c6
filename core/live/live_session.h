#pragma once
// The live session: Go Live (capture, the engine choice, the demo start), the engine's
// callbacks and telemetry, the live toggles, the media devices, the demo renderer's look and the
// pose re-lock sent to the connected engine. Every Go Live and every stop-all starts a new
// generation; answers of an older one are stale and dropped.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/demo_stage.h"
#include "engines/eden_stream.h"
#include "engines/engine_contract.h"
#include "engines/engine_name.h"
#include "engines/flux_frame_loop.h"
#include "engines/gpu_flow_control.h"
#include "protocol/generated/eden_stream.h"
#include "protocol/generated/flux_frame_loop.h"
#include "protocol/generated/gpu_worker.h"
#include "protocol/generated/looks.h"
#include "protocol/generated/live_session.h"
#include "protocol/generated/view_model.h"
#include "runtime/runtime.h"
#include "runtime/teardown.h"

namespace brivana {


class Account;
class LiveVoice;
class Looks;
class PeerLink;
class Preferences;
class VoiceOutput;

using protocol::EngineMode;
using protocol::GpuAvatarMode;
using protocol::LiveTelemetry;
using protocol::MediaDevice;
using protocol::TelemetryState;

inline constexpr const char* kDefaultFalLiveModel = "vast/eden-live-14b-video";
inline constexpr size_t kMicBands = 16;
inline constexpr double kMicLevelRest = 0.08;

struct LiveSessionState {
  EngineMode engineMode = EngineMode::Demo;
  std::optional<std::string> rawStream;  // stream handles
  std::optional<std::string> aiStream;
  // The live output as it leaves the studio (recording, the peer link): the video of the engine's
  // output, else of the capture, and one audio track whose mix the core chooses.
  std::optional<std::string> outputStream;
  bool micEnabled = true;
  bool camEnabled = true;
  bool mirror = true;
  std::vector<MediaDevice> cameras, mics, audioOutputs;
  std::string selectedCameraId, selectedMicId;  // the output device is the voice output's
  std::array<double, kMicBands> micLevels = restingMicLevels();
  LiveTelemetry telemetry;
  // The engine the running Go Live started, from its connect until stop-all. Labels describe
  // it rather than the engine mode, which may change while it runs.
  std::optional<engines::EngineName> sessionEngine;
  GpuAvatarMode gpuAvatarMode = GpuAvatarMode::LivePortrait;
  bool isRelockingPose = false;

  static std::array<double, kMicBands> restingMicLevels() {
    std::array<double, kMicBands> levels;
    levels.fill(kMicLevelRest);
    return levels;
  }
};

class LiveSession {
 public:
  LiveSession(Runtime& runtime, Teardown& teardown, Account& account, LiveVoice& liveVoice, Looks& looks,
              PeerLink& peerLink, const Preferences& preferences, VoiceOutput& voiceOutput);
  const LiveSessionState& state() const { return state_; }

  void onEvent(const protocol::StartLive& e);
  void onEvent(const protocol::ToggleLive& e);
  void onEvent(const protocol::MediaCaptured& e);
  void onEvent(const protocol::EngineConnectResult& e);
  void onEvent(const protocol::EngineStatus& e);
  void onEvent(const protocol::EngineRemoteStream& e);
  void onEvent(const protocol::EngineTelemetry& e);
  void onEvent(const protocol::EngineError& e);
  void onEvent(const protocol::EnginePoseRelocked& e);
  void onEvent(const protocol::DemoFrame& e);
  void onEvent(const protocol::ToggleMic& e);
  void onEvent(const protocol::ToggleCam& e);
  void onEvent(const protocol::ToggleMirror& e);
  void onEvent(const protocol::ChangeEngineMode& e);
  void onEvent(const protocol::RelockPose& e);
  void onEvent(const protocol::RefreshDevices& e);
  void onEvent(const protocol::MediaDevicesListed& e);
  void onEvent(const protocol::SelectDevice& e);
  // The GPU worker engine's mode switch and picture stream (live_session_gpu.cpp).
  void onEvent(const protocol::ChangeGpuAvatarMode& e);
  void onEvent(const protocol::EngineModeSet& e);
  void onEvent(const protocol::GpuStreamFrame& e);
  void onEvent(const protocol::GpuStreamSent& e);
  void onEvent(const protocol::GpuStreamAnswer& e);
  void onEvent(const protocol::GpuStreamPicture& e);
  void onEvent(const protocol::GpuPeerStats& e);
  // The cloud engine's Eden stream, whose rules are the core's (live_session_cloud.cpp).
  void onEvent(const protocol::EdenTrackCloned& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenPicturesTaken& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenOffer& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenPeerState& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenChannelState& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenSessionData& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenSessionMedia& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenSessionError& e) { eden_.onEvent(e); }
  void onEvent(const protocol::EdenPageClosing& e);

  // A look's live update for the connected engine: the Eden stream takes the cloud engine's while
  // it holds a session; every other goes to the engine's driver.
  void sendEngineUpdate(protocol::EngineUpdatePrompt update);
  void sendEngineUpdate(protocol::EngineUpdateAvatar update);
  void sendEngineUpdate(protocol::EngineUpdateBackground update);
  // The cloud engine's Flux frame loop and its token minting (live_session_flux.cpp).
  void onEvent(const protocol::FluxFrameTick& e);
  void onEvent(const protocol::FluxFrameSent& e);
  void onEvent(const protocol::FluxFrameResult& e);
  void onEvent(const protocol::FluxFrameError& e);
  void onEvent(const protocol::FluxConnectionClosed& e);
  void onEvent(const protocol::FluxTokenNeeded& e);

  // The kit engines' statistics.
  void onEvent(const protocol::EngineStats& e);
  // The speech handed to a talking engine (live_session_speech.cpp).
  void onEvent(const protocol::EngineAudioDecoded& e);
  void onEvent(const protocol::EngineAudioSpoken& e);

  // Whether the connected engine speaks clips itself (the talking avatar).
  bool speaksAudio() const;
  // The clip (a blob the session now holds) goes to that engine; should it refuse it, the clip
  // plays on the default output instead.
  void speakAudio(const BlobId& clip);

  // The avatar voice started or stopped: what leaves the studio carries it, or the output's own audio.
  void avatarVoiceChanged() { syncOutputAudio(); }

  // The studio started: the demo painter gets its canvas and look ahead of the first Go Live.
  void prepareDemo();
  // The look changed: the demo renderer, once created, paints the new one; until then it
  // prepares it.
  void lookChanged();
  // The engine live updates go to: connected by the running Go Live and neither failed nor idle.
  std::optional<engines::EngineName> connectedEngine() const { return connectedEngine_; }
  // The running attempt's generation, which engine commands and their answers carry.
  int generation() const { return generation_; }
  // A cloud provider became available: Go Live uses the cloud engine from now on.
  void preferCloudEngine();

  // ---- the live session's part of stop-all, in its order ----
  void disconnectEngines();
  void stopDemo();
  void stopMicMeter();
  void releaseStreams();
  // Telemetry back to idle, the attempt forgotten, a new generation.
  void endAttempt();

  bool isLive() const { return state_.telemetry.state == TelemetryState::Live; }
  bool isConnecting() const { return state_.telemetry.state == TelemetryState::Connecting; }
  // The pose can be re-locked only on the cloud live engine: the one running, or while nothing
  // runs, the one the provider flags would choose.
  bool canRelockPose() const;
  // Whether the stage and status describe a cloud engine: the one running, else the setting.
  bool describesCloudEngine() const;

  void fillView(protocol::ViewModel& view) const;

 private:
  void goLive();
  // The refreshed provider flags are in, or waiting for them took too long: a Go Live whose
  // capture has answered starts its engine now.
  void providersSettled();
  void startChosenEngine();
  void stopProviderWait();
  void ownProviderWaitRoute();
  void connectCloudEngine(const std::optional<protocol::MediaStreamInfo>& camera);
  void failCloudStart(const std::string& message, const std::string& fallback);
  // The engine failed or went idle: nothing more is routed to it until the next connect.
  void forgetConnectedEngine(engines::EngineName kind);
  void startDemo(const std::optional<protocol::MediaStreamInfo>& camera);
  void emitEngineConnect(engines::EngineName kind, const engines::EngineConnectOptions& options);
  // The engine's backend credential first where it needs one, then its connect.
  void startEngine(engines::EngineName kind, engines::EngineConnectOptions options);
  void onCredential(std::uint64_t sequence, const protocol::HttpResponse& answer);
  // The speech handed to an engine: the clip plays aside when the engine refuses it.
  void speechFailed(int call);
  void forgetSpeech(int call);
  void releaseSpeech();
  bool isCurrent(int generation) const { return generation == generation_; }
  engines::DemoLook demoLook() const;
  void setState(TelemetryState state) { state_.telemetry.state = state; }
  // An engine's own figures: frame rate, latency and, when given, resolution; the state is live.
  void showFigures(const engines::EngineFigures& figures);
  engines::EdenStream::Callbacks edenCallbacks();
  // The output that leaves is made of the engine's stream, else of the capture.
  void composeOutput();
  void releaseOutput();
  void syncOutputAudio();
  // Whether the engine's output carries copies of the capture's audio: the canvas engines, and
  // the cloud engine on its frame loop.
  bool outputCarriesCaptureAudio(engines::EngineName kind) const {
    return engines::descriptorOf(kind).outputCarriesCaptureAudio || (kind == engines::EngineName::Cloud && fluxAttempt_);
  }
  void ownFluxRoutes();
  void ownCredentialRoutes();
  void onFalToken(std::uint64_t sequence, const protocol::HttpResponse& answer);
  // A failure of the running frame loop: shown, the stage in error, the loop going on.
  void showFluxFailure(const std::string& message);
  void forgetFluxTokens();

  Runtime& runtime_;
  Teardown& teardown_;
  Account& account_;
  LiveVoice& liveVoice_;
  Looks& looks_;
  PeerLink& peerLink_;
  const Preferences& preferences_;
  VoiceOutput& voiceOutput_;
  LiveSessionState state_;
  int generation_ = 0;
  bool avatarVoiceWasRunning_ = false;  // at the moment Go Live was pressed
  EngineMode pressedEngineMode_ = EngineMode::Demo;  // likewise: later changes wait for the next Go Live
  std::optional<protocol::MediaStreamInfo> camera_;  // of the current attempt
  bool captured_ = false;                            // its capture has answered, camera or not
  bool awaitingProviders_ = false;                   // its engine choice waits for fresh flags
  std::optional<std::string> providerWaitTimer_;
  std::optional<engines::EngineName> pendingEngine_;    // connecting
  std::optional<engines::EngineName> connectedEngine_;  // live
  bool demoCreated_ = false;
  bool demoRunning_ = false;
  engines::FpsSampler demoFps_;
  engines::GpuFlowControl gpuStream_;  // of the current attempt
  engines::EdenStream eden_;
  engines::FluxFrameLoop fluxLoop_;    // likewise
  bool fluxAttempt_ = false;           // the cloud engine was asked for its frame loop
  std::map<std::uint64_t, int> fluxTokenTickets_;  // token requests in flight → the driver's ticket
  struct PendingCredential {
    int generation;
    engines::EngineName kind;
    engines::EngineConnectOptions options;
  };
  std::optional<PendingCredential> credential_;
  engines::EngineConnectOptions sessionOptions_;  // of the engine connected last
  struct Speech {
    BlobId clip;
    std::optional<BlobId> pcm;
  };
  std::map<int, Speech> speeches_;  // by call, until the engine answers
  int speechCall_ = 0;
  std::optional<BlobId> asideClip_;  // the refused clip playing on the default output
  std::optional<std::string> outputSource_;  // the stream the output is made of
  int outputCount_ = 0;
  // What the output audio track carries, as last sent (the shell starts with the output's own audio).
  protocol::LiveOutputAudio outputAudio_{true, false};
};

}  // namespace brivana
