#include "live/live_session.h"

#include "looks/looks.h"
#include "peer/peer_link.h"
#include "account/account.h"
#include "preferences/preferences.h"
#include "voice/live_voice.h"
#include "voice/voice_output.h"

namespace brivana {

namespace {

using engines::EngineName;
using engines::descriptorOf;

constexpr const char* kProviderWaitOwner = "providerWait";
// How long a Go Live waits for the refreshed provider flags before it starts its engine with
// the flags it knows.
constexpr double kProviderWaitMs = 4000;

}  // namespace

void LiveSession::ownProviderWaitRoute() {
  runtime_.timers().own(kProviderWaitOwner, [this](std::uint64_t sequence, const protocol::TimerFired&) {
    if (runtime_.timers().isNewest(kProviderWaitOwner, sequence)) providersSettled();
  });
}

void LiveSession::onEvent(const protocol::StartLive&) { goLive(); }

void LiveSession::onEvent(const protocol::ToggleLive&) {
  if (isLive() || isConnecting()) {
    teardown_.stopAll();
    runtime_.toast("Camera stream stopped", ToastTone::Info);
  } else {
    goLive();
  }
}

void LiveSession::goLive() {
  avatarVoiceWasRunning_ = liveVoice_.state().translationActive;
  pressedEngineMode_ = state_.engineMode;
  teardown_.stopAll();
  voiceOutput_.unlockVoiceAudio();
  setState(TelemetryState::Connecting);
  // The backend's configuration may have changed since sign-in: the engine choice waits for its
  // current flags (bounded), while the camera opens. Without a session it settles at once.
  awaitingProviders_ = true;
  account_.refreshProviders([this, generation = generation_] {
    if (generation == generation_) providersSettled();
  });
  if (awaitingProviders_) {
    providerWaitTimer_ = runtime_.timers().next(kProviderWaitOwner);
    runtime_.emit(protocol::TimerStart{*providerWaitTimer_, kProviderWaitMs, false});
  }

  const auto size = engines::captureFor(account_.state().providers)
                        .value_or(engines::CaptureSize{1280, 720, 30});
  protocol::MediaCapture capture;
  capture.requestId = "capture-" + std::to_string(generation_);
  if (!state_.selectedCameraId.empty()) capture.video.deviceId = state_.selectedCameraId;
  capture.video.width = size.width;
  capture.video.height = size.height;
  capture.video.frameRate = size.frameRate;
  if (!state_.selectedMicId.empty()) capture.audio.deviceId = state_.selectedMicId;
  capture.audio.echoCancellation = capture.audio.noiseSuppression =
      capture.audio.autoGainControl = true;
  if (runtime_.capabilities().mediaCapture) {
    runtime_.emit(std::move(capture));
  } else {
    onEvent(protocol::MediaCaptured{capture.requestId, std::nullopt});
  }
}

void LiveSession::onEvent(const protocol::MediaCaptured& e) {
  if (e.requestId != "capture-" + std::to_string(generation_) ||
      state_.telemetry.state != TelemetryState::Connecting || captured_) {
    // Stopped or superseded while the camera was opening: nobody will use these tracks.
    if (e.stream) runtime_.emit(protocol::StreamRelease{e.stream->id});
    return;
  }
  camera_ = e.stream;
  captured_ = true;
  if (e.stream) {
    const std::string& id = e.stream->id;
    if (runtime_.capabilities().enumerateDevices) runtime_.emit(protocol::MediaDevicesEnumerate{});
    runtime_.emit(protocol::StreamSetTracksEnabled{id, protocol::TrackKind::Audio, state_.micEnabled});
    runtime_.emit(protocol::StreamSetTracksEnabled{id, protocol::TrackKind::Video, state_.camEnabled});
    state_.rawStream = id;
    composeOutput();
    runtime_.emit(protocol::MicMeterStart{id, micMeterSettings()});
    if (state_.micEnabled) liveVoice_.startAvatarVoice(true, id);
  }
  if (!awaitingProviders_) startChosenEngine();
}

void LiveSession::startChosenEngine() {
  if (pressedEngineMode_ == EngineMode::Cloud) {
    connectCloudEngine(camera_);
  } else {
    startDemo(camera_);
  }
}

void LiveSession::providersSettled() {
  if (!awaitingProviders_) return;
  awaitingProviders_ = false;
  stopProviderWait();
  if (captured_ && isConnecting()) startChosenEngine();
}

void LiveSession::preferCloudEngine() {
  state_.engineMode = EngineMode::Cloud;
  // A Go Live still waiting for the flags takes the cloud too, as it would after a new sign-in.
  if (awaitingProviders_) pressedEngineMode_ = EngineMode::Cloud;
}

void LiveSession::stopProviderWait() {
  if (providerWaitTimer_) runtime_.emit(protocol::TimerCancel{*providerWaitTimer_});
  providerWaitTimer_.reset();
}

void LiveSession::emitEngineConnect(engines::EngineName kind,
                                  const engines::EngineConnectOptions& options) {
  pendingEngine_ = kind;
  state_.sessionEngine = kind;
  auto route = engines::cloudRoute(options.endpointId);
  fluxAttempt_ = kind == EngineName::Cloud && route.path == protocol::CloudPath::Flux;
  runtime_.emit(protocol::EngineConnect{kind, generation_,
                               engines::connectOptionsFor(kind, options)});
  // The driver answers the Eden path's connect with the cloned track; the rest is the core's.
  if (kind == EngineName::Cloud && route.path == protocol::CloudPath::Eden)
    eden_.connect(generation_, options, std::move(route.endpointId));
}

void LiveSession::connectCloudEngine(const std::optional<protocol::MediaStreamInfo>& camera) {
  const auto& p = account_.state().providers;
  const LookState& look = looks_.state();
  const auto avatar = avatarImageSource(look, runtime_.origin());
  engines::EngineConnectOptions options;
  options.vpsUrl = preferences_.state().settings.vpsUrl;
  options.authToken = account_.state().authToken.value_or("");
  options.localStream = camera ? std::optional(camera->id) : std::nullopt;
  options.prompt = looks_.composedPrompt();
  options.enhancePrompt = preferences_.state().settings.enhancePrompt;
  options.modelId = preferences_.state().settings.decartModel;
  options.mirror = state_.mirror;
  options.mode = Json(state_.gpuAvatarMode).get<std::string>();
  options.avatarImage = options.avatarImageSource = options.avatarImageUrl = avatar;
  options.backgroundPrompt = backgroundPrompt(look);
  options.backgroundImageUrl = backgroundImage(look);
  options.endpointId = p.falLiveModel.value_or(kDefaultFalLiveModel);
  options.listenToMic = !avatarVoiceWasRunning_;

  const auto choice = engines::chooseEngine(p, camera.has_value());
  if (choice.missingCameraText) {
    setState(TelemetryState::Error);
    runtime_.toast(choice.missingCameraText, ToastTone::Error);
    state_.engineMode = EngineMode::Demo;
    return;
  }
  if (choice.engine) {
    startEngine(choice.engine->kind, std::move(options));
    return;
  }
  failCloudStart("Live video engine is currently offline.", engines::failureFallback(EngineName::Cloud));
}

void LiveSession::failCloudStart(const std::string& message, const std::string& fallback) {
  runtime_.toast(message.empty() ? fallback : message, ToastTone::Error);
  teardown_.stopAll();
  setState(TelemetryState::Error);
}

engines::DemoLook LiveSession::demoLook() const {
  const LookState& state = looks_.state();
  engines::DemoLook look;
  look.persona = activePersona(state);
  look.effect = &looks_.selectedEffect();
  look.promptText = looks_.composedPrompt();
  look.avatarBlob = uploadedAvatarPicture(state);
  if (look.persona && !look.persona->imageUrl.empty()) look.avatarUrl = look.persona->imageUrl;
  return look;
}

void LiveSession::prepareDemo() {
  runtime_.emit(protocol::DemoPrepare{engines::demoCanvas(), engines::demoPaint(demoLook())});
}

// Until the painter has started, the look it will start with is prepared instead.
void LiveSession::lookChanged() {
  if (demoCreated_) {
    runtime_.emit(protocol::DemoUpdate{engines::demoPaint(demoLook())});
  } else {
    prepareDemo();
  }
}

void LiveSession::startDemo(const std::optional<protocol::MediaStreamInfo>& camera) {
  demoCreated_ = true;
  demoRunning_ = true;
  demoFps_.reset(runtime_.now());
  pendingEngine_ = EngineName::Demo;
  state_.sessionEngine = EngineName::Demo;
  runtime_.emit(protocol::DemoStart{generation_, camera ? std::optional(camera->id) : std::nullopt,
                                    engines::demoPaint(demoLook()), engines::demoCanvas()});
}

void LiveSession::onEvent(const protocol::EngineRemoteStream& e) {
  const EngineName kind = e.engine;
  if (!isCurrent(e.generation)) {
    if (e.stream) runtime_.emit(protocol::StreamRelease{e.stream->id});
    return;
  }
  state_.aiStream = e.stream ? std::optional(e.stream->id) : std::nullopt;
  // The output's copies of the microphone tracks follow the mute switch from the start.
  if (state_.aiStream && outputCarriesCaptureAudio(kind))
    runtime_.emit(protocol::StreamSetTracksEnabled{*state_.aiStream, protocol::TrackKind::Audio, state_.micEnabled});
  composeOutput();
  if (state_.aiStream) peerLink_.replaceStream(*state_.outputStream);
  if (!e.stream) return;
  if (const auto& telemetry = descriptorOf(kind).telemetryOnStream) {
    state_.telemetry = *telemetry;
  } else {
    setState(TelemetryState::Live);
  }
  if (kind != EngineName::Demo) return;
  if (camera_) {
    const auto* avatar = activeUploadedAvatar(looks_.state());
    const auto* persona = activePersona(looks_.state());
    const std::string name = avatar ? avatar->name : persona ? persona->name : "Studio";
    runtime_.toast("Demo Preview live · " + name, ToastTone::Info);
  } else {
    runtime_.toast("No webcam detected — running Synthetic Demo Stage", ToastTone::Info);
  }
}

void LiveSession::onEvent(const protocol::EngineConnectResult& e) {
  const EngineName kind = e.engine;
  if (!isCurrent(e.generation) || kind != pendingEngine_) return;
  pendingEngine_.reset();
  if (kind == EngineName::Demo) {
    if (!e.ok) {
      // The capture, meter and avatar voice keep running: only the renderer failed.
      demoRunning_ = false;
      runtime_.toast(e.error.empty() ? engines::failureFallback(kind) : e.error, ToastTone::Error);
      setState(TelemetryState::Error);
    }
    return;
  }
  if (!e.ok) {
    failCloudStart(e.error, engines::failureFallback(kind));
    return;
  }
  connectedEngine_ = kind;
  runtime_.toast(descriptorOf(kind).connectedText(e.result, activeVoice(looks_.state(), liveVoice_.state()).label),
                 ToastTone::Success);
}

void LiveSession::onEvent(const protocol::EngineStatus& e) {
  const EngineName kind = e.engine;
  if (!isCurrent(e.generation)) return;
  const auto& engine = descriptorOf(kind);
  if (engine.sessionEndedStatus && e.status == engine.sessionEndedStatus) forgetConnectedEngine(kind);
  auto state = engine.liveStateForStatus(e.status);
  if (!state) return;
  setState(*state);
  if (*state == TelemetryState::Error || *state == TelemetryState::Idle)
    forgetConnectedEngine(kind);
}

void LiveSession::forgetConnectedEngine(EngineName kind) {
  if (connectedEngine_ == kind) connectedEngine_.reset();
}

void LiveSession::onEvent(const protocol::EngineTelemetry& e) {
  const EngineName kind = e.engine;
  if (!isCurrent(e.generation) || !descriptorOf(kind).reportsTelemetry) return;
  showFigures({e.fps, e.latencyMs, e.resolution});
}

// The kit engines' figures come from their kits' statistics, through the engine's record.
void LiveSession::onEvent(const protocol::EngineStats& e) {
  const auto& engine = descriptorOf(e.engine);
  if (!isCurrent(e.generation) || !engine.figuresFromStats) return;
  showFigures(engine.figuresFromStats(sessionOptions_, {e.framesPerSecond, e.roundTripTimeSec}));
}

void LiveSession::showFigures(const engines::EngineFigures& figures) {
  state_.telemetry.fps = figures.fps;
  state_.telemetry.latencyMs = figures.latencyMs;
  if (figures.resolution) state_.telemetry.resolution = *figures.resolution;
  setState(TelemetryState::Live);
}

void LiveSession::onEvent(const protocol::EngineError& e) {
  const EngineName kind = e.engine;
  if (!isCurrent(e.generation)) return;
  const auto& engine = descriptorOf(kind);
  const char* fallback = engine.sessionErrorFallback ? engine.sessionErrorFallback : engine.failureFallback;
  runtime_.toast(e.message.empty() ? fallback : e.message, ToastTone::Error);
  setState(TelemetryState::Error);
  // The session may well go on (a server's passing complaint): look updates keep going to it
  // until its status says it has ended.
}

void LiveSession::onEvent(const protocol::DemoFrame& e) {
  auto fps = demoRunning_ ? demoFps_.onFrame(e.t) : std::nullopt;
  if (!fps) {
    runtime_.viewUnchanged();
    return;
  }
  state_.telemetry.fps = *fps;
  state_.telemetry.latencyMs = 14;
  setState(TelemetryState::Live);
}

// ---- stop-all ----

void LiveSession::disconnectEngines() {
  for (const auto* engine : engines::engineTeardown()) {
    // The stream's "stop" goes out before its driver lets the session go.
    if (engine->kind == EngineName::Cloud) eden_.disconnect();
    runtime_.emit(protocol::EngineDisconnect{engine->kind});
  }
}

// The renderer stays created for the next demo start.
void LiveSession::stopDemo() {
  if (demoCreated_) runtime_.emit(protocol::DemoStop{});
  demoRunning_ = false;
}

void LiveSession::stopMicMeter() {
  runtime_.emit(protocol::MicMeterStop{});
  state_.micLevels = LiveSessionState::restingMicLevels();
}

void LiveSession::releaseStreams() {
  if (state_.rawStream) runtime_.emit(protocol::StreamRelease{*state_.rawStream});
  state_.rawStream.reset();
  state_.aiStream.reset();
  releaseOutput();
}

// ---- the live output as it leaves the studio ----

void LiveSession::composeOutput() {
  const auto& source = state_.aiStream ? state_.aiStream : state_.rawStream;
  if (source != outputSource_) {
    releaseOutput();
    if (source) {
      outputSource_ = source;
      state_.outputStream = "liveOutput:" + std::to_string(++outputCount_);
      runtime_.emit(protocol::LiveOutputCompose{*state_.outputStream, *source});
    }
  }
  syncOutputAudio();
}

void LiveSession::releaseOutput() {
  if (state_.outputStream) runtime_.emit(protocol::LiveOutputRelease{*state_.outputStream});
  state_.outputStream.reset();
  outputSource_.reset();
}

// While the avatar voice speaks for the user, their own voice must not leave the studio: the
// output carries the voice output as it plays instead of the copies of the microphone. A talking
// avatar's own audio is its speech of that voice, so it stays.
void LiveSession::syncOutputAudio() {
  const bool avatarVoice = liveVoice_.state().translationActive;
  const bool talkingAvatar = state_.aiStream && state_.sessionEngine && descriptorOf(*state_.sessionEngine).speaksAudio;
  const protocol::LiveOutputAudio wanted{!avatarVoice || talkingAvatar, avatarVoice};
  if (wanted == outputAudio_) return;
  outputAudio_ = wanted;
  runtime_.emit(wanted);
}

void LiveSession::endAttempt() {
  // The resolution keeps its last value.
  state_.telemetry.fps = 0;
  state_.telemetry.latencyMs = 0;
  state_.telemetry.state = TelemetryState::Idle;
  camera_.reset();
  captured_ = false;
  awaitingProviders_ = false;
  stopProviderWait();
  pendingEngine_.reset();
  connectedEngine_.reset();
  state_.sessionEngine.reset();
  state_.isRelockingPose = false;
  gpuStream_.reset();
  fluxLoop_.reset();
  fluxAttempt_ = false;
  forgetFluxTokens();
  credential_.reset();
  releaseSpeech();
  ++generation_;
}

// ---- toggles ----

void LiveSession::onEvent(const protocol::ToggleMic&) {
  state_.micEnabled = !state_.micEnabled;
  if (state_.rawStream)
    runtime_.emit(protocol::StreamSetTracksEnabled{*state_.rawStream, protocol::TrackKind::Audio, state_.micEnabled});
  // Outputs that carry copies of the capture's audio (and so the recording and the peer feed
  // made from them) are muted with it.
  if (state_.aiStream && state_.sessionEngine && outputCarriesCaptureAudio(*state_.sessionEngine))
    runtime_.emit(protocol::StreamSetTracksEnabled{*state_.aiStream, protocol::TrackKind::Audio, state_.micEnabled});
  if (!state_.micEnabled) teardown_.stopVoice();
}

void LiveSession::onEvent(const protocol::ToggleCam&) {
  state_.camEnabled = !state_.camEnabled;
  if (state_.rawStream)
    runtime_.emit(protocol::StreamSetTracksEnabled{*state_.rawStream, protocol::TrackKind::Video, state_.camEnabled});
}

void LiveSession::onEvent(const protocol::ToggleMirror&) { state_.mirror = !state_.mirror; }

void LiveSession::onEvent(const protocol::ChangeEngineMode& e) {
  const EngineMode mode = e.engineMode;
  state_.engineMode = mode;
  if (!isLive()) return;
  teardown_.stopAll();
  runtime_.toast(mode == EngineMode::Cloud ? "Switched engine to Cloud HD Live. Click Go Live."
                                   : "Switched engine to Demo Preview. Click Go Live.",
        ToastTone::Info);
}

void LiveSession::onEvent(const protocol::RelockPose&) {
  // Only a connected engine that anchors its pose can re-anchor it.
  if (state_.isRelockingPose || !connectedEngine_ || !descriptorOf(*connectedEngine_).relocksPose) return;
  state_.isRelockingPose = true;
  runtime_.toast("Re-locking avatar to your current seat position… hold steady 2s.", ToastTone::Info);
  if (connectedEngine_ == EngineName::Cloud && eden_.holdsSession()) {
    eden_.relockPose();
  } else {
    runtime_.emit(protocol::EngineRelockPose{*connectedEngine_, generation_});
  }
}

void LiveSession::onEvent(const protocol::EnginePoseRelocked& e) {
  if (!isCurrent(e.generation) || !state_.isRelockingPose) return;
  state_.isRelockingPose = false;
  if (!e.ok) {
    runtime_.toast("Could not re-lock pose right now.", ToastTone::Error);
  } else {
    runtime_.toast(e.anchored ? "Avatar pose re-locked to your current frame!" : "Reset live frame alignment.",
          ToastTone::Success);
  }
}

void LiveSession::onEvent(const protocol::RefreshDevices&) {
  if (runtime_.capabilities().enumerateDevices) runtime_.emit(protocol::MediaDevicesEnumerate{});
}

void LiveSession::onEvent(const protocol::MediaDevicesListed& e) {
  if (e.failed) return;
  state_.cameras.clear();
  state_.mics.clear();
  state_.audioOutputs.clear();
  for (const auto& d : e.devices) {
    MediaDevice device{d.deviceId, d.label, d.groupId};
    if (d.kind == "videoinput") state_.cameras.push_back(device);
    if (d.kind == "audioinput") state_.mics.push_back(device);
    if (d.kind == "audiooutput") state_.audioOutputs.push_back(device);
  }
  voiceOutput_.outputsChanged(state_.audioOutputs);
}

void LiveSession::onEvent(const protocol::SelectDevice& e) {
  switch (e.kind) {
    case protocol::DeviceRole::Camera:
      state_.selectedCameraId = e.deviceId;
      break;
    case protocol::DeviceRole::Mic:
      state_.selectedMicId = e.deviceId;
      break;
    case protocol::DeviceRole::Output:
      voiceOutput_.routeVoiceOutput(e.deviceId);
      break;
  }
}

// ---- derived values and the view ----

bool LiveSession::canRelockPose() const {
  if (state_.sessionEngine) return descriptorOf(*state_.sessionEngine).relocksPose;
  if (state_.engineMode != EngineMode::Cloud) return false;
  // The engine Go Live would choose, once it has a camera.
  const auto* next = engines::chooseEngine(account_.state().providers, true).engine;
  return next && next->relocksPose;
}

bool LiveSession::describesCloudEngine() const {
  if (state_.sessionEngine) return *state_.sessionEngine != EngineName::Demo;
  return state_.engineMode == EngineMode::Cloud;
}

void LiveSession::fillView(protocol::ViewModel& v) const {
  v.engineMode = state_.engineMode;
  v.rawStream = state_.rawStream;
  v.aiStream = state_.aiStream;
  v.micEnabled = state_.micEnabled;
  v.camEnabled = state_.camEnabled;
  v.mirror = state_.mirror;
  v.micLevels.assign(state_.micLevels.begin(), state_.micLevels.end());
  v.telemetry = state_.telemetry;
  v.isLive = isLive();
  v.isConnecting = isConnecting();
  v.canRelockPose = canRelockPose();
  v.gpuAvatarMode = state_.gpuAvatarMode;
  v.isRelockingPose = state_.isRelockingPose;
  v.cameras = state_.cameras;
  v.mics = state_.mics;
  v.audioOutputs = state_.audioOutputs;
  v.selectedCameraId = state_.selectedCameraId;
  v.selectedMicId = state_.selectedMicId;
}

}  // namespace brivana
