#include "studio/studio_app.h"

#include "peer/room_code.h"

namespace brivana {

namespace {
constexpr size_t kMaxUploadedAvatars = 12;
}

protocol::Commands StudioApp::dispatch(const protocol::Event& event) {
  wallNow_ = event.wallNow;
  return collect([&] { std::visit([this](const auto& body) { onEvent(body); }, event.body); });
}

void StudioApp::onEvent(const protocol::Start& e) {
  random_.reseed(e.seed);
  origin_ = e.origin;
  state_.roomCode = peer::generateRoomCode(random_);
  out_->push_back(protocol::StorageRead{kSettingsStorageKey});
  out_->push_back(protocol::StorageRead{kUploadedAvatarsStorageKey});
}

void StudioApp::onEvent(const protocol::StorageLoaded& e) {
  if (e.key == kSettingsStorageKey) {
    state_.settings = loadSettings(e.value);
    state_.settingsLoaded = true;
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
  out_->push_back(protocol::Log{"warn", "timer without an owner: " + e.id});
}

void StudioApp::onEvent(const protocol::HttpResponse& e) {
  out_->push_back(protocol::Log{"warn", "answer to an unknown request: " + e.requestId});
}

void StudioApp::onEvent(const protocol::SettingsSaved& e) {
  state_.settings = settingsFromJson(e.settings);
  storeSettings();
  toast("Preferences saved", ToastTone::Success);
}

void StudioApp::storeSettings() {
  out_->push_back(protocol::StorageWrite{kSettingsStorageKey, saveSettingsText(state_.settings)});
}

protocol::Commands StudioApp::showToast(std::string text, ToastTone tone) {
  return collect([&] { toast(std::move(text), tone); });
}
protocol::Commands StudioApp::deliverProviders(const ProviderFlags& providers) {
  return collect([&] { applyProviders(providers); });
}
protocol::Commands StudioApp::changeBaseUrl(std::string vpsUrl) {
  return collect([&] { applyBaseUrl(std::move(vpsUrl)); });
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

void StudioApp::applyStopAll() {
  state_.translationActive = false;
  state_.micLevels = RootState::filledMicLevels();
  state_.rawStream.reset();
  state_.aiStream.reset();
  state_.telemetry.state = TelemetryState::Idle;
  state_.telemetry.fps = 0;
  state_.telemetry.latencyMs = 0;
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
  Json settings = settingsToJson(s.settings);
  return {
      {"settingsLoaded", s.settingsLoaded},
      {"settings", settings},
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
  };
}

}  // namespace brivana
