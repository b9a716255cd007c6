#include "studio/studio_app.h"

#include "peer/room_code.h"
#include "studio/labels.h"

namespace brivana {

namespace {
constexpr size_t kMaxUploadedAvatars = 12;
}

StudioApp::StudioApp() = default;

namespace {
template <class Subsystem, class Event>
concept Handles = requires(Subsystem& subsystem, const Event& event) { subsystem.onEvent(event); };
}  // namespace

template <class Event>
void StudioApp::route(const Event& event) {
  if constexpr (Handles<Layout, Event>) {
    layout_.onEvent(event);
  } else if constexpr (Handles<Preferences, Event>) {
    preferences_.onEvent(event);
  } else if constexpr (Handles<Account, Event>) {
    account_.onEvent(event);
  } else if constexpr (Handles<Recording, Event>) {
    recording_.onEvent(event);
  } else {
    onEvent(event);
  }
}

protocol::Commands StudioApp::dispatch(const protocol::Event& event) {
  context_.now_ = event.now;
  context_.wallNow_ = event.wallNow;
  return context_.collect([&] { std::visit([this](const auto& body) { route(body); }, event.body); });
}

void StudioApp::onEvent(const protocol::Start& e) {
  context_.random().reseed(e.seed);
  context_.origin_ = e.origin;
  context_.capabilities_ = e.capabilities;
  state_.roomCode = peer::generateRoomCode(context_.random());
  emit(protocol::StorageRead{kSettingsStorageKey});
  emit(protocol::StorageRead{kUploadedAvatarsStorageKey});
  if (context_.capabilities().enumerateDevices) emit(protocol::MediaDevicesEnumerate{});
  emit(protocol::CredentialRead{});
}

void StudioApp::onEvent(const protocol::StorageLoaded& e) {
  if (e.key == kSettingsStorageKey) {
    preferences_.loadStored(e.value);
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
  if (!context_.timers().deliver(e.id, e)) emit(protocol::Log{"warn", "timer without an owner: " + e.id});
}

void StudioApp::onEvent(const protocol::HttpResponse& e) {
  if (!context_.requests().deliver(e.requestId, e)) emit(protocol::Log{"warn", "answer to an unknown request: " + e.requestId});
}

protocol::Commands StudioApp::showToast(std::string text, ToastTone tone) {
  return context_.collect([&] { toast(std::move(text), tone); });
}
protocol::Commands StudioApp::deliverProviders(const ProviderFlags& providers) {
  return context_.collect([&] { account_.applyProviders(providers); });
}
protocol::Commands StudioApp::changeBaseUrl(std::string vpsUrl) {
  return context_.collect([&] {
    const bool changed = vpsUrl != preferences_.state().settings.vpsUrl;
    preferences_.adoptServer(std::move(vpsUrl));
    if (changed) account_.serverChanged();
  });
}
protocol::Commands StudioApp::stopAll() {
  return context_.collect([&] { applyStopAll(); });
}
protocol::Commands StudioApp::endBackendSession() {
  return context_.collect([&] { applyEndBackendSession(); });
}

void StudioApp::applyEndBackendSession() {
  applyStopAll();
  state_.roomStatus = RoomStatus::Disconnected;
  state_.roomDetail.clear();
  state_.remotePeerStream.reset();
  account_.dropToken();
}

Json StudioApp::viewModel() const {
  const RootState& s = state_;
  protocol::ViewModel v;
  layout_.fillView(v);
  preferences_.fillView(v);
  account_.fillView(v);
  recording_.fillView(v);
  v.engineMode = s.engineMode;
  v.rawStream = s.rawStream;
  v.aiStream = s.aiStream;
  v.micEnabled = s.micEnabled;
  v.camEnabled = s.camEnabled;
  v.mirror = s.mirror;
  v.micLevels.assign(s.micLevels.begin(), s.micLevels.end());
  v.telemetry = s.telemetry;
  v.isLive = isLive(s);
  v.isConnecting = isConnecting(s);
  v.canRelockPose = canRelockPose(s, account_.state().providers);
  v.selectedPresetId = s.selectedPresetId;
  v.selectedEffectId = s.selectedEffectId;
  v.prompt = s.prompt;
  v.selectedRegionalVoiceId = s.selectedRegionalVoiceId;
  v.roomCode = s.roomCode;
  v.roomStatus = s.roomStatus;
  v.roomDetail = s.roomDetail;
  v.toasts = context_.toasts().toasts();
  v.isRelockingPose = s.isRelockingPose;
  v.cameras = s.cameras;
  v.mics = s.mics;
  v.audioOutputs = s.audioOutputs;
  v.selectedCameraId = s.selectedCameraId;
  v.selectedMicId = s.selectedMicId;
  v.selectedOutputId = s.selectedOutputId;
  v.showRawView = showsRawView(context_);
  v.labels = stageLabels(context_);
  v.controls = controlStates(context_);
  return v;
}

}  // namespace brivana
