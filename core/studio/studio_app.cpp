#include "studio/studio_app.h"

#include "studio/labels.h"

namespace brivana {

namespace {
template <class Subsystem, class Event>
concept Handles = requires(Subsystem& subsystem, const Event& event) { subsystem.onEvent(event); };

template <class Event>
constexpr int kHandlers = Handles<LiveSession, Event> + Handles<Recording, Event> + Handles<Account, Event> +
                          Handles<Preferences, Event> + Handles<Layout, Event> + Handles<Looks, Event> +
                          Handles<VoiceOutput, Event> + Handles<PhraseCapture, Event> + Handles<LiveVoice, Event> +
                          Handles<LiveSpeechRecognizer, Event> + Handles<PeerLink, Event> + Handles<TalkingVideo, Event>;
}  // namespace

template <class Event>
void StudioApp::route(const Event& event) {
  static_assert(kHandlers<Event> == 1, "every event kind has exactly one subsystem handling it");
  if constexpr (Handles<LiveSession, Event>) {
    liveSession_.onEvent(event);
  } else if constexpr (Handles<Recording, Event>) {
    recording_.onEvent(event);
  } else if constexpr (Handles<Account, Event>) {
    account_.onEvent(event);
  } else if constexpr (Handles<Preferences, Event>) {
    preferences_.onEvent(event);
  } else if constexpr (Handles<Looks, Event>) {
    looks_.onEvent(event);
  } else if constexpr (Handles<VoiceOutput, Event>) {
    voiceOutput_.onEvent(event);
  } else if constexpr (Handles<PhraseCapture, Event>) {
    phraseCapture_.onEvent(event);
  } else if constexpr (Handles<LiveVoice, Event>) {
    liveVoice_.onEvent(event);
  } else if constexpr (Handles<Layout, Event>) {
    layout_.onEvent(event);
  } else if constexpr (Handles<LiveSpeechRecognizer, Event>) {
    speechRecognizer_.onEvent(event);
  } else if constexpr (Handles<PeerLink, Event>) {
    peerLink_.onEvent(event);
  } else {
    talkingVideo_.onEvent(event);
  }
}

protocol::Commands StudioApp::dispatch(const protocol::Event& event, std::span<const std::uint8_t> bytes) {
  runtime_.enter(event.now, event.wallNow, bytes);
  auto commands = runtime_.collect([&] { protocol::visit([this](const auto& body) { route(body); }, event.body); });
  runtime_.leave();
  return commands;
}

void StudioApp::route(const protocol::Start& e) {
  runtime_.start(e.seed, e.origin, e.capabilities);
  peerLink_.generateCode();
  runtime_.emit(protocol::StorageRead{kSettingsStorageKey});
  runtime_.emit(protocol::StorageRead{kUploadedAvatarsStorageKey});
  if (e.capabilities.enumerateDevices) runtime_.emit(protocol::MediaDevicesEnumerate{});
  runtime_.emit(protocol::CredentialRead{});
  liveSession_.prepareDemo();
}

void StudioApp::route(const protocol::StorageLoaded& e) {
  if (e.key == kSettingsStorageKey) {
    preferences_.loadStored(e.value);
  } else if (e.key == kUploadedAvatarsStorageKey) {
    looks_.loadStored(e.value);
  }
}

// Only the avatar library asks to hear how its writes went.
void StudioApp::route(const protocol::StorageWritten& e) {
  if (e.key == kUploadedAvatarsStorageKey) looks_.stored(e);
}

protocol::Commands StudioApp::dispatchSamples(const SampleBlock& block) {
  runtime_.enter(block.info.now, runtime_.wallNow());
  return runtime_.collect([&] {
    const auto kind = [&] { return std::string(protocol::toString(block.info.kind)); };
    if (!holdsItsKind(block)) {
      runtime_.emit(protocol::Log{"error", "sample block of another kind's samples: " + kind()});
    } else if (!runtime_.deliverSamples(block) && runtime_.firstUnconsumed(block.info.kind)) {
      runtime_.emit(protocol::Log{"warn", "sample block without a consumer: " + kind()});
    }
  });
}

void StudioApp::route(const protocol::TimerFired& e) {
  if (!runtime_.timers().deliver(e.id, e))
    runtime_.emit(protocol::Log{"warn", "timer without an owner: " + e.id});
}

void StudioApp::route(const protocol::HttpResponse& e) {
  if (!runtime_.requests().deliver(e.requestId, e))
    runtime_.emit(protocol::Log{"warn", "answer to an unknown request: " + e.requestId});
}

// ---- stop-all: the one teardown every stop and failure path runs, in this order ----

void StudioApp::applyStopAll() {
  recording_.stop();  // its file is saved when the recorder reports back
  stopVoice();
  liveSession_.disconnectEngines();
  liveSession_.stopDemo();
  liveSession_.stopMicMeter();
  liveSession_.releaseStreams();
  liveSession_.endAttempt();
}

// The speech recogniser, phrase capture and every voice output stop; the avatar voice is off.
void StudioApp::stopVoice() { liveVoice_.stopAvatarVoice(); }

// Stop-all does not leave the peer room; only the end of the backend session does.
void StudioApp::applyEndBackendSession() {
  applyStopAll();
  peerLink_.leaveRoom();
  account_.dropToken();
}

// ---- operations ----

protocol::Commands StudioApp::showToast(std::string text, ToastTone tone) {
  return runtime_.collect([&] { runtime_.toast(std::move(text), tone); });
}
protocol::Commands StudioApp::deliverProviders(const ProviderFlags& providers) {
  return runtime_.collect([&] { account_.applyProviders(providers); });
}
protocol::Commands StudioApp::changeBaseUrl(std::string vpsUrl) {
  return runtime_.collect([&] {
    const bool changed = vpsUrl != preferences_.state().settings.vpsUrl;
    preferences_.adoptServer(std::move(vpsUrl));
    if (changed) account_.serverChanged();
  });
}
protocol::Commands StudioApp::stopAll() {
  return runtime_.collect([&] { applyStopAll(); });
}

protocol::Commands StudioApp::synthesizeSpeech(SynthesisRequest request, SpeechCallbacks callbacks, SpeechDone done) {
  return runtime_.collect([&] { voiceOutput_.synthesizeSpeech(request, std::move(callbacks), std::move(done)); });
}

protocol::Commands StudioApp::changeActivePortraitVoice(const voice::RegionalVoice& voice) {
  return runtime_.collect([&] { looks_.setActivePortraitVoice(voice); });
}

protocol::Commands StudioApp::endBackendSession() {
  return runtime_.collect([&] { applyEndBackendSession(); });
}

// ---- the view model ----

Json StudioApp::viewModel() const {
  protocol::ViewModel v;
  liveSession_.fillView(v);
  recording_.fillView(v);
  account_.fillView(v);
  preferences_.fillView(v);
  layout_.fillView(v);
  looks_.fillView(v);
  v.selectedRegionalVoiceId = liveVoice_.state().selectedRegionalVoiceId;
  liveVoice_.fillView(v);
  v.selectedOutputId = voiceOutput_.state().outputDeviceId;
  peerLink_.fillView(v);
  talkingVideo_.fillView(v);
  v.toasts = runtime_.toasts().toasts();
  v.showRawView = showsRawView(*this);
  v.labels = stageLabels(*this);
  v.controls = controlStates(*this);
  return v;
}

}  // namespace brivana
