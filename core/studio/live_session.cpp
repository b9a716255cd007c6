// Go Live, the engine choice, stop-all and the live toggles.
#include "engines/engine_contract.h"
#include "studio/studio_app.h"

namespace brivana {

namespace {

using engines::EngineKind;
// Tear-down order of the cloud and GPU engines.
constexpr EngineKind kRemoteEngines[] = {EngineKind::Gpu, EngineKind::Simli, EngineKind::Cloud,
                                         EngineKind::Decart};

}  // namespace

void StudioApp::onEvent(const protocol::StartLive&) { goLive(); }

void StudioApp::onEvent(const protocol::ToggleLive&) {
  if (isLive(state_) || isConnecting(state_)) {
    applyStopAll();
    toast("Camera stream stopped", ToastTone::Info);
  } else {
    goLive();
  }
}

void StudioApp::goLive() {
  avatarVoiceWasRunning_ = state_.translationActive;
  pressedEngineMode_ = state_.engineMode;
  applyStopAll();
  emit(protocol::VoiceUnlock{});
  setState(TelemetryState::Connecting);

  const bool gpu = account_.state().providers.personalive;
  protocol::MediaCapture capture;
  capture.requestId = "capture-" + std::to_string(generation_);
  if (!state_.selectedCameraId.empty()) capture.video.deviceId = state_.selectedCameraId;
  capture.video.width = gpu ? 1920 : 1280;
  capture.video.height = gpu ? 1080 : 720;
  capture.video.frameRate = gpu ? 60 : 30;
  if (!state_.selectedMicId.empty()) capture.audio.deviceId = state_.selectedMicId;
  capture.audio.echoCancellation = capture.audio.noiseSuppression =
      capture.audio.autoGainControl = true;
  if (context_.capabilities().mediaCapture) {
    emit(std::move(capture));
  } else {
    onEvent(protocol::MediaCaptured{capture.requestId, std::nullopt});
  }
}

void StudioApp::onEvent(const protocol::MediaCaptured& e) {
  if (e.requestId != "capture-" + std::to_string(generation_) ||
      state_.telemetry.state != TelemetryState::Connecting || camera_) {
    // Stopped or superseded while the camera was opening: nobody will use these tracks.
    if (e.stream) emit(protocol::StreamRelease{e.stream->id});
    return;
  }
  camera_ = e.stream;
  if (e.stream) {
    const std::string& id = e.stream->id;
    if (context_.capabilities().enumerateDevices) emit(protocol::MediaDevicesEnumerate{});
    emit(protocol::StreamSetTracksEnabled{id, protocol::TrackKind::Audio, state_.micEnabled});
    emit(protocol::StreamSetTracksEnabled{id, protocol::TrackKind::Video, state_.camEnabled});
    state_.rawStream = id;
    emit(protocol::MicMeterStart{id});
    if (state_.micEnabled) emit(protocol::AvatarVoiceStart{id, true});
  }
  if (pressedEngineMode_ == EngineMode::Decart) {
    connectCloudEngine(e.stream);
  } else {
    startDemo(e.stream);
  }
}

void StudioApp::emitEngineConnect(engines::EngineKind kind,
                                  const engines::EngineConnectOptions& options) {
  pendingEngine_ = kind;
  state_.sessionEngine = kind;
  emit(protocol::EngineConnect{kind, generation_,
                               engines::connectOptionsFor(kind, options)});
}

void StudioApp::connectCloudEngine(const std::optional<protocol::MediaStreamInfo>& camera) {
  const auto& p = account_.state().providers;
  const auto avatar = avatarImageSource(state_, context_.origin());
  engines::EngineConnectOptions options;
  options.vpsUrl = preferences_.state().settings.vpsUrl;
  options.authToken = account_.state().authToken.value_or("");
  options.localStream = camera ? std::optional(camera->id) : std::nullopt;
  options.prompt =
      looks::composePrompt(state_.prompt, &looks::effectOrDefault(state_.selectedEffectId));
  options.enhancePrompt = preferences_.state().settings.enhancePrompt;
  options.modelId = preferences_.state().settings.decartModel;
  options.mirror = state_.mirror;
  options.mode = Json(state_.gpuAvatarMode).get<std::string>();
  options.avatarImage = options.avatarImageSource = options.avatarImageUrl = avatar;
  options.endpointId = p.falLiveModel.value_or(kDefaultFalLiveModel);
  options.listenToMic = !avatarVoiceWasRunning_;

  if (p.personalive) {
    if (!camera) {
      setState(TelemetryState::Error);
      toast("Camera permission is required for your 1080p GPU WebRTC server. Switching to Demo "
            "Preview.",
            ToastTone::Error);
      state_.engineMode = EngineMode::Demo;
      return;
    }
    emitEngineConnect(EngineKind::Gpu, options);
    return;
  }
  if (p.simli) {
    emitEngineConnect(EngineKind::Simli, options);
    return;
  }
  if (!camera) {
    setState(TelemetryState::Error);
    toast("Camera permission is required for Cloud HD Live. Switching to Demo Preview.",
          ToastTone::Error);
    state_.engineMode = EngineMode::Demo;
    return;
  }
  if (p.decart) {
    emitEngineConnect(EngineKind::Decart, options);
    return;
  }
  if (p.fal) {
    emitEngineConnect(EngineKind::Cloud, options);
    return;
  }
  failCloudStart("Live video engine is currently offline.", engines::failureFallback(EngineKind::Cloud));
}

void StudioApp::failCloudStart(const std::string& message, const std::string& fallback) {
  toast(message.empty() ? fallback : message, ToastTone::Error);
  applyStopAll();
  setState(TelemetryState::Error);
}

engines::DemoLook StudioApp::demoLook() const {
  engines::DemoLook look;
  look.persona = activePersona(state_);
  look.effect = &looks::effectOrDefault(state_.selectedEffectId);
  look.promptText = looks::composePrompt(state_.prompt, look.effect);
  look.avatarUrl = uploadedAvatarPicture(state_);
  if (!look.avatarUrl && look.persona && !look.persona->imageUrl.empty())
    look.avatarUrl = look.persona->imageUrl;
  return look;
}

void StudioApp::pushDemoLook() {
  if (demoCreated_) emit(protocol::DemoUpdate{engines::demoPaint(demoLook())});
}

void StudioApp::startDemo(const std::optional<protocol::MediaStreamInfo>& camera) {
  demoCreated_ = true;
  demoRunning_ = true;
  demoFps_.reset(context_.now());
  pendingEngine_ = EngineKind::Demo;
  state_.sessionEngine = EngineKind::Demo;
  emit(protocol::DemoStart{generation_, camera ? std::optional(camera->id) : std::nullopt,
                           engines::demoPaint(demoLook())});
}

void StudioApp::onEvent(const protocol::EngineRemoteStream& e) {
  const EngineKind kind = e.engine;
  if (!isCurrent(e.generation)) {
    if (e.stream) emit(protocol::StreamRelease{e.stream->id});
    return;
  }
  state_.aiStream = e.stream ? std::optional(e.stream->id) : std::nullopt;
  // The output's copies of the microphone tracks follow the mute switch from the start.
  if (state_.aiStream && engines::outputCarriesCaptureAudio(kind))
    emit(protocol::StreamSetTracksEnabled{*state_.aiStream, protocol::TrackKind::Audio, state_.micEnabled});
  emit(protocol::PeerReplaceStream{state_.aiStream});
  if (!e.stream) return;
  if (auto telemetry = engines::telemetryOnStream(kind)) {
    state_.telemetry = *telemetry;
  } else {
    setState(TelemetryState::Live);
  }
  if (kind != EngineKind::Demo) return;
  if (camera_) {
    const Json* avatar = activeUploadedAvatar(state_);
    const auto* persona = activePersona(state_);
    const std::string name = avatar && avatar->contains("name") ? textField(*avatar, "name")
                             : persona                          ? persona->name
                                                                : "Studio";
    toast("Demo Preview live · " + name, ToastTone::Info);
  } else {
    toast("No webcam detected — running Synthetic Demo Stage", ToastTone::Info);
  }
}

void StudioApp::onEvent(const protocol::EngineConnectResult& e) {
  const EngineKind kind = e.engine;
  if (!isCurrent(e.generation) || kind != pendingEngine_) return;
  pendingEngine_.reset();
  if (kind == EngineKind::Demo) {
    if (!e.ok) {
      // The capture, meter and avatar voice keep running: only the renderer failed.
      demoRunning_ = false;
      toast(e.error.empty() ? engines::failureFallback(kind) : e.error, ToastTone::Error);
      setState(TelemetryState::Error);
    }
    return;
  }
  if (!e.ok) {
    failCloudStart(e.error, engines::failureFallback(kind));
    return;
  }
  connectedEngine_ = kind;
  switch (kind) {
    case EngineKind::Gpu: {
      const std::string gpu = textField(e.result, "gpu");
      toast("1080p GPU WebRTC connected on " + gpu + " (Primary Face Lock active)",
            ToastTone::Success);
      break;
    }
    case EngineKind::Simli:
      toast("Simli 30fps Live Avatar connected — speak or translate live!", ToastTone::Success);
      break;
    case EngineKind::Decart:
      toast("Brivana Cloud HD Live connected", ToastTone::Success);
      break;
    case EngineKind::Cloud:
      toast(e.result == "eden"
                ? "Brivana Cloud HD Live connected with " + activeVoice(state_).label + " voice"
                : std::string("Brivana Cloud HD Live streaming"),
            ToastTone::Success);
      break;
    case EngineKind::Demo:
      break;
  }
}

void StudioApp::onEvent(const protocol::EngineStatus& e) {
  const EngineKind kind = e.engine;
  if (!isCurrent(e.generation)) return;
  auto state = engines::liveStateForStatus(kind, e.status);
  if (!state) return;
  setState(*state);
  if (*state == TelemetryState::Error || *state == TelemetryState::Idle)
    forgetConnectedEngine(kind);
}

void StudioApp::forgetConnectedEngine(EngineKind kind) {
  if (connectedEngine_ == kind) connectedEngine_.reset();
}

void StudioApp::onEvent(const protocol::EngineTelemetry& e) {
  const EngineKind kind = e.engine;
  if (!isCurrent(e.generation) || !engines::reportsTelemetry(kind)) return;
  state_.telemetry.fps = e.fps;
  state_.telemetry.latencyMs = e.latencyMs;
  if (e.resolution) state_.telemetry.resolution = *e.resolution;
  setState(TelemetryState::Live);
}

void StudioApp::onEvent(const protocol::EngineError& e) {
  const EngineKind kind = e.engine;
  if (!isCurrent(e.generation)) return;
  toast(e.message.empty() ? engines::failureFallback(kind) : e.message, ToastTone::Error);
  setState(TelemetryState::Error);
  forgetConnectedEngine(kind);
}

void StudioApp::onEvent(const protocol::DemoFrame& e) {
  auto fps = demoRunning_ ? demoFps_.onFrame(e.t) : std::nullopt;
  if (!fps) {
    context_.viewUnchanged();
    return;
  }
  state_.telemetry.fps = *fps;
  state_.telemetry.latencyMs = 14;
  setState(TelemetryState::Live);
}

void StudioApp::applyStopAll() {
  recording_.stop();
  emit(protocol::SpeechCaptureStop{});
  emit(protocol::VoiceStopAll{});
  state_.translationActive = false;
  for (auto engine : kRemoteEngines)
    emit(protocol::EngineDisconnect{engine});
  if (demoCreated_) emit(protocol::DemoStop{});
  demoRunning_ = false;
  emit(protocol::MicMeterStop{});
  state_.micLevels = RootState::filledMicLevels();
  if (state_.rawStream) emit(protocol::StreamRelease{*state_.rawStream});
  state_.rawStream.reset();
  state_.aiStream.reset();
  state_.telemetry.fps = 0;
  state_.telemetry.latencyMs = 0;
  state_.telemetry.state = TelemetryState::Idle;
  camera_.reset();
  pendingEngine_.reset();
  connectedEngine_.reset();
  state_.sessionEngine.reset();
  state_.isRelockingPose = false;
  effectAnnouncements_.clear();
  ++generation_;
}

// ---- toggles ----

void StudioApp::onEvent(const protocol::ToggleMic&) {
  state_.micEnabled = !state_.micEnabled;
  if (state_.rawStream)
    emit(protocol::StreamSetTracksEnabled{*state_.rawStream, protocol::TrackKind::Audio, state_.micEnabled});
  // Outputs that carry copies of the capture's audio (and so the recording and the peer feed
  // made from them) are muted with it.
  if (state_.aiStream && state_.sessionEngine &&
      engines::outputCarriesCaptureAudio(*state_.sessionEngine))
    emit(protocol::StreamSetTracksEnabled{*state_.aiStream, protocol::TrackKind::Audio, state_.micEnabled});
  if (!state_.micEnabled) {
    emit(protocol::SpeechCaptureStop{});
    emit(protocol::VoiceStopAll{});
    state_.translationActive = false;
  }
}

void StudioApp::onEvent(const protocol::ToggleCam&) {
  state_.camEnabled = !state_.camEnabled;
  if (state_.rawStream)
    emit(protocol::StreamSetTracksEnabled{*state_.rawStream, protocol::TrackKind::Video, state_.camEnabled});
}

void StudioApp::onEvent(const protocol::ToggleMirror&) { state_.mirror = !state_.mirror; }

void StudioApp::onEvent(const protocol::ChangeEngineMode& e) {
  const EngineMode mode = e.engineMode;
  state_.engineMode = mode;
  if (!isLive(state_)) return;
  applyStopAll();
  toast(mode == EngineMode::Decart ? "Switched engine to Cloud HD Live. Click Go Live."
                                   : "Switched engine to Demo Preview. Click Go Live.",
        ToastTone::Info);
}

void StudioApp::onEvent(const protocol::RelockPose&) {
  // Only a connected cloud live engine can re-anchor its pose.
  if (state_.isRelockingPose || connectedEngine_ != EngineKind::Cloud) return;
  state_.isRelockingPose = true;
  toast("Re-locking avatar to your current seat position… hold steady 2s.", ToastTone::Info);
  emit(protocol::EngineRelockPose{EngineKind::Cloud, generation_});
}

void StudioApp::onEvent(const protocol::EnginePoseRelocked& e) {
  if (!isCurrent(e.generation) || !state_.isRelockingPose) return;
  state_.isRelockingPose = false;
  if (!e.ok) {
    toast("Could not re-lock pose right now.", ToastTone::Error);
  } else {
    toast(e.anchored ? "Avatar pose re-locked to your current frame!" : "Reset live frame alignment.",
          ToastTone::Success);
  }
}

void StudioApp::onEvent(const protocol::RefreshDevices&) {
  if (context_.capabilities().enumerateDevices) emit(protocol::MediaDevicesEnumerate{});
}

void StudioApp::onEvent(const protocol::MediaDevicesListed& e) {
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
}

void StudioApp::onEvent(const protocol::SelectDevice& e) {
  switch (e.kind) {
    case protocol::DeviceRole::Camera:
      state_.selectedCameraId = e.deviceId;
      break;
    case protocol::DeviceRole::Mic:
      state_.selectedMicId = e.deviceId;
      break;
    case protocol::DeviceRole::Output:
      state_.selectedOutputId = e.deviceId;
      break;
  }
}

void StudioApp::selectEffect(const looks::LiveEffect& effect) {
  state_.selectedEffectId = effect.id;
  pushDemoLook();
  const std::string active = "Effect active: " + effect.name + " (" + effect.shortcut + ")";
  const std::string prompt = looks::composePrompt(state_.prompt, &effect);
  if (connectedEngine_ == EngineKind::Cloud) {
    // The cloud engine takes prompt updates without confirming them.
    emit(protocol::EngineUpdatePrompt{EngineKind::Cloud, generation_, ++promptCall_,
                                      prompt, preferences_.state().settings.enhancePrompt});
    toast(active, ToastTone::Success);
  } else if (connectedEngine_ == EngineKind::Decart) {
    effectAnnouncements_[++promptCall_] = active;
    emit(protocol::EngineUpdatePrompt{EngineKind::Decart, generation_, promptCall_,
                                      prompt, preferences_.state().settings.enhancePrompt});
  } else {
    toast("Effect selected: " + effect.name, ToastTone::Info);
  }
}

void StudioApp::onEvent(const protocol::EnginePromptUpdated& e) {
  auto announcement = effectAnnouncements_.find(e.call);
  if (!isCurrent(e.generation) || announcement == effectAnnouncements_.end()) return;
  if (e.ok) {
    toast(announcement->second, ToastTone::Success);
  } else {
    toast("Could not update live effect on stream", ToastTone::Error);
  }
  effectAnnouncements_.erase(announcement);
}

}  // namespace brivana
