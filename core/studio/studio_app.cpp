#include "studio/studio_app.h"

#include <cmath>

#include "peer/room_code.h"
#include "studio/labels.h"

namespace brivana {

namespace {
constexpr size_t kMaxUploadedAvatars = 12;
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
    // A damaged list is an empty one; the library never shows more than it keeps.
    auto parsed = e.value ? parseJson(*e.value) : std::nullopt;
    state_.uploadedAvatars = Json::array();
    if (parsed && parsed->is_array())
      for (const auto& avatar : *parsed)
        if (avatar.is_object() && state_.uploadedAvatars.size() < kMaxUploadedAvatars)
          state_.uploadedAvatars.push_back(avatar);
  }
}

void StudioApp::onEvent(const protocol::TimerFired& e) {
  if (state_.toastQueue.onTimerFired(e.id)) return;
  if (e.id == kRecordClockTimer) {
    if (state_.isRecording)
      state_.recordSeconds = static_cast<int>(std::floor((now_ - recordingSince_) / 1000));
    return;
  }
  emit(protocol::Log{"warn", "timer without an owner: " + e.id});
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
  state_.toastQueue.show(std::move(text), tone, wallNow_, random_, *out_);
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
  auto devices = [](const std::vector<MediaDevice>& list) {
    Json out = Json::array();
    for (const auto& d : list) out.push_back(d);
    return out;
  };
  return {
      {"settingsLoaded", s.settingsLoaded},
      {"settings", settingsToJson(s.settings)},
      {"signedIn", s.authToken.has_value()},
      {"providers", providerFlagsToJson(s.providers)},
      {"workspaceMode", s.workspaceMode},
      {"engineMode", s.engineMode},
      {"inspectorOpen", s.inspectorOpen},
      {"activeTab", s.activeTab},
      {"settingsOpen", s.settingsOpen},
      {"obsMode", s.obsMode},
      {"viewMode", s.viewMode},
      {"rawStream", s.rawStream},
      {"aiStream", s.aiStream},
      {"micEnabled", s.micEnabled},
      {"camEnabled", s.camEnabled},
      {"mirror", s.mirror},
      {"micLevels", s.micLevels},
      {"telemetry", s.telemetry},
      {"isLive", isLive(s)},
      {"isConnecting", isConnecting(s)},
      {"hasDecartKey", hasDecartKey(s.providers)},
      {"canRelockPose", canRelockPose(s)},
      {"selectedPresetId", s.selectedPresetId},
      {"selectedEffectId", s.selectedEffectId},
      {"prompt", s.prompt},
      {"selectedRegionalVoiceId", s.selectedRegionalVoiceId},
      {"roomCode", s.roomCode},
      {"roomStatus", s.roomStatus},
      {"roomDetail", s.roomDetail},
      {"isRecording", s.isRecording},
      {"recordSeconds", s.recordSeconds},
      {"toasts", s.toastQueue.toasts()},
      {"isRelockingPose", s.isRelockingPose},
      {"cameras", devices(s.cameras)},
      {"mics", devices(s.mics)},
      {"audioOutputs", devices(s.audioOutputs)},
      {"selectedCameraId", s.selectedCameraId},
      {"selectedMicId", s.selectedMicId},
      {"selectedOutputId", s.selectedOutputId},
      {"showRawView", showsRawView(s)},
      // Focus View always shows the live stage, whichever workspace is chosen.
      {"showsLiveCam", s.obsMode || s.workspaceMode == WorkspaceMode::LiveCam},
      {"labels", labelsToJson(s)},
      {"controls", controlsToJson(s)},
      {"account",
       {{"status", s.account.status},
        {"email", s.account.email},
        {"error", s.account.error},
        {"creatingAccount", s.account.creatingAccount},
        {"credentialStore", s.account.credentialStore},
        // Offered unless the backend has said it takes no new accounts.
        {"offerSignUp", s.account.signUpOpen.value_or(true)}}},
      {"settingsDrawer",
       {{"generation", s.settingsDrawerGeneration},
        {"checking", s.connectionChecking},
        {"connectionResult", s.connectionResult},
        {"chips", providerChipsToJson(s.providers)}}},
  };
}

}  // namespace brivana
