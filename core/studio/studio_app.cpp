#include "studio/studio_app.h"

#include "peer/room_code.h"
#include "studio/labels.h"

namespace brivana {

namespace {
constexpr size_t kMaxUploadedAvatars = 12;
}

StudioApp::StudioApp() {
  requests_.own(kAccountOwner, [this](std::uint64_t n, const protocol::HttpResponse& e) { onAccountAnswer(n, e); });
  requests_.own(kSignUpProbeOwner, [this](std::uint64_t n, const protocol::HttpResponse& e) { onSignUpProbeAnswer(n, e); });
  // Signing out ends the server's copy as a courtesy: its answer changes nothing.
  requests_.own(kSignOutOwner, [](std::uint64_t, const protocol::HttpResponse&) {});
  requests_.own(kConnectionCheckOwner,
                [this](std::uint64_t n, const protocol::HttpResponse& e) { onConnectionCheckAnswer(n, e); });
  timers_.own(kToastOwner, [this](std::uint64_t, const protocol::TimerFired& e) { state_.toastQueue.onTimerFired(e.id); });
  timers_.own(kRecordClockOwner, [this](std::uint64_t n, const protocol::TimerFired&) { onRecordClockTick(n); });
}

protocol::Commands StudioApp::dispatch(const protocol::Event& event) {
  now_ = event.now;
  wallNow_ = event.wallNow;
  return collect([&] { std::visit([this](const auto& body) { onEvent(body); }, event.body); });
}

void StudioApp::onEvent(const protocol::Start& e) {
  random_.reseed(e.seed);
  origin_ = e.origin;
  capabilities_ = e.capabilities;
  state_.roomCode = peer::generateRoomCode(random_);
  emit(protocol::StorageRead{kSettingsStorageKey});
  emit(protocol::StorageRead{kUploadedAvatarsStorageKey});
  if (capabilities_.enumerateDevices) emit(protocol::MediaDevicesEnumerate{});
  emit(protocol::CredentialRead{});
}

void StudioApp::onEvent(const protocol::StorageLoaded& e) {
  if (e.key == kSettingsStorageKey) {
    state_.settings = loadSettings(e.value);
    state_.settingsLoaded = true;
    probeSignUp();
  } else if (e.key == kUploadedAvatarsStorageKey) {
    takeUploadedAvatars(e.value);
  }
}

void StudioApp::takeUploadedAvatars(const std::optional<std::string>& storedText) {
  for (const auto& avatar : state_.uploadedAvatars)
    if (auto picture = textField(avatar, kAvatarPictureKey); !picture.empty()) releaseBlob(picture);
  // A damaged list is an empty one; the library never shows more than it keeps.
  auto parsed = storedText ? parseJson(*storedText) : std::nullopt;
  state_.uploadedAvatars = Json::array();
  if (!parsed || !parsed->is_array()) return;
  for (auto& avatar : *parsed) {
    if (!avatar.is_object() || state_.uploadedAvatars.size() >= kMaxUploadedAvatars) continue;
    // The picture is held once, in the blob table. An entry whose data URL does not decode has
    // no picture and keeps its text as it was stored.
    if (auto picture = decodeDataUrl(textField(avatar, kAvatarDataUrlKey))) {
      avatar[kAvatarPictureKey] = publishBlob(std::move(*picture));
      avatar.erase(kAvatarDataUrlKey);
    }
    state_.uploadedAvatars.push_back(std::move(avatar));
  }
}

BlobId StudioApp::publishBlob(Blob blob) {
  std::string contentType = blob.contentType;
  BlobId id = blobs_.add(std::move(blob));
  emit(protocol::BlobPublish{id, std::move(contentType)});
  return id;
}

void StudioApp::releaseBlob(const BlobId& id) {
  if (blobs_.release(id)) emit(protocol::BlobRelease{id});
}

protocol::Commands StudioApp::dispatchSamples(const SampleBlock& block) {
  now_ = block.info.now;
  return collect([&] {
    const auto kind = [&] { return std::string(protocol::toString(block.info.kind)); };
    if (!holdsItsKind(block)) {
      emit(protocol::Log{"error", "sample block of another kind's samples: " + kind()});
    } else if (!samples_.deliver(block) && samples_.firstUnconsumed(block.info.kind)) {
      emit(protocol::Log{"warn", "sample block without a consumer: " + kind()});
    }
  });
}

void StudioApp::onEvent(const protocol::TimerFired& e) {
  if (!timers_.deliver(e.id, e)) emit(protocol::Log{"warn", "timer without an owner: " + e.id});
}

void StudioApp::onEvent(const protocol::HttpResponse& e) {
  if (!requests_.deliver(e.requestId, e)) emit(protocol::Log{"warn", "answer to an unknown request: " + e.requestId});
}

void StudioApp::onEvent(const protocol::SettingsSaved& e) {
  const std::string before = state_.settings.vpsUrl;
  state_.settings = settingsFromJson(e.settings);
  storeSettings();
  toast("Preferences saved", ToastTone::Success);
  if (state_.settings.vpsUrl != before) {
    probeSignUp();
    confirmSession();
  }
}

void StudioApp::storeSettings() {
  emit(protocol::StorageWrite{kSettingsStorageKey, saveSettingsText(state_.settings)});
}

protocol::Commands StudioApp::showToast(std::string text, ToastTone tone) {
  return collect([&] { toast(std::move(text), tone); });
}
protocol::Commands StudioApp::deliverProviders(const ProviderFlags& providers) {
  return collect([&] { applyProviders(providers); });
}
protocol::Commands StudioApp::changeBaseUrl(std::string vpsUrl) {
  return collect([&] {
    const bool changed = vpsUrl != state_.settings.vpsUrl;
    applyBaseUrl(std::move(vpsUrl));
    if (changed) {
      probeSignUp();
      confirmSession();
    }
  });
}
protocol::Commands StudioApp::stopAll() {
  return collect([&] { applyStopAll(); });
}
protocol::Commands StudioApp::endBackendSession() {
  return collect([&] { applyEndBackendSession(); });
}

void StudioApp::toast(std::string text, ToastTone tone) {
  state_.toastQueue.show(std::move(text), tone, wallNow_, random_, timers_.next(kToastOwner), *out_);
}

void StudioApp::applyProviders(const ProviderFlags& providers) {
  state_.providers = providers;
  if (hasDecartKey(providers)) state_.engineMode = EngineMode::Decart;
}

void StudioApp::applyBaseUrl(std::string vpsUrl) {
  state_.settings.vpsUrl = std::move(vpsUrl);
  storeSettings();
}

void StudioApp::applyEndBackendSession() {
  applyStopAll();
  state_.roomStatus = RoomStatus::Disconnected;
  state_.roomDetail.clear();
  state_.remotePeerStream.reset();
  state_.authToken.reset();
}

Json StudioApp::viewModel() const {
  const RootState& s = state_;
  protocol::ViewModel v;
  v.settingsLoaded = s.settingsLoaded;
  v.settings = s.settings;
  v.signedIn = s.authToken.has_value();
  v.providers = s.providers;
  v.workspaceMode = s.workspaceMode;
  v.engineMode = s.engineMode;
  v.inspectorOpen = s.inspectorOpen;
  v.activeTab = s.activeTab;
  v.settingsOpen = s.settingsOpen;
  v.obsMode = s.obsMode;
  v.viewMode = s.viewMode;
  v.rawStream = s.rawStream;
  v.aiStream = s.aiStream;
  v.micEnabled = s.micEnabled;
  v.camEnabled = s.camEnabled;
  v.mirror = s.mirror;
  v.micLevels.assign(s.micLevels.begin(), s.micLevels.end());
  v.telemetry = s.telemetry;
  v.isLive = isLive(s);
  v.isConnecting = isConnecting(s);
  v.hasDecartKey = hasDecartKey(s.providers);
  v.canRelockPose = canRelockPose(s);
  v.selectedPresetId = s.selectedPresetId;
  v.selectedEffectId = s.selectedEffectId;
  v.prompt = s.prompt;
  v.selectedRegionalVoiceId = s.selectedRegionalVoiceId;
  v.roomCode = s.roomCode;
  v.roomStatus = s.roomStatus;
  v.roomDetail = s.roomDetail;
  v.isRecording = s.isRecording;
  v.recordSeconds = s.recordSeconds;
  v.toasts = s.toastQueue.toasts();
  v.isRelockingPose = s.isRelockingPose;
  v.cameras = s.cameras;
  v.mics = s.mics;
  v.audioOutputs = s.audioOutputs;
  v.selectedCameraId = s.selectedCameraId;
  v.selectedMicId = s.selectedMicId;
  v.selectedOutputId = s.selectedOutputId;
  v.showRawView = showsRawView(s);
  // Focus View always shows the live stage, whichever workspace is chosen.
  v.showsLiveCam = s.obsMode || s.workspaceMode == WorkspaceMode::LiveCam;
  v.labels = stageLabels(s);
  v.controls = controlStates(s);
  v.account = {
      .status = s.account.status,
      .email = s.account.email,
      .error = s.account.error,
      .creatingAccount = s.account.creatingAccount,
      .credentialStore = s.account.credentialStore,
      // Offered unless the backend has said it takes no new accounts.
      .offerSignUp = s.account.signUpOpen.value_or(true),
  };
  v.settingsDrawer = {
      .generation = s.settingsDrawerGeneration,
      .checking = s.connectionChecking,
      .connectionResult = s.connectionResult,
      .chips = providerChips(s.providers),
  };
  return v;
}

}  // namespace brivana
