#pragma once
// The studio core's root: a router. Each subsystem owns its slice of the state, handles its
// events and fills its part of the view model; the studio hands every event to the one
// subsystem that handles it, runs the start-up and stop-all sequences, and offers the
// operations other modules call.
#include <string>
#include <vector>

#include "looks/looks.h"
#include "peer/peer_link.h"
#include "protocol/protocol.h"
#include "runtime/runtime.h"
#include "runtime/teardown.h"
#include "account/account.h"
#include "layout/layout.h"
#include "live/live_session.h"
#include "preferences/preferences.h"
#include "recording/recording.h"
#include "talking_video/talking_video.h"
#include "voice/live_speech_recognizer.h"
#include "voice/live_voice.h"
#include "voice/phrase_capture.h"
#include "voice/voice_output.h"

namespace brivana {

class StudioApp {
 public:
  StudioApp() = default;
  // `bytes` came beside the event (StudioCore.dispatchBytes); handlers read them through the
  // runtime while the dispatch runs.
  protocol::Commands dispatch(const protocol::Event& event, std::span<const std::uint8_t> bytes = {});
  // A sample block, by reference: the shell's StudioCore.dispatchSamples. Blocks of a kind no
  // subsystem consumes are dropped (the first one logged), and so are blocks holding the other
  // kind's samples (each logged).
  protocol::Commands dispatchSamples(const SampleBlock& block);
  // The subsystem that consumes a kind of sample block; the last owner of a kind keeps it.
  void ownSamples(SampleKind kind, SampleSinks::Consumer consumer) { runtime_.ownSamples(kind, std::move(consumer)); }
  // The blobs the core holds; the shell reads one's bytes while its BlobPublish runs.
  const BlobTable& blobs() const { return runtime_.blobs(); }
  // What the views render: compact, no catalogues, no secrets.
  Json viewModel() const;
  // Changes whenever the view model may have changed, so the shell reads it only then.
  uint64_t revision() const { return runtime_.revision(); }

  // ---- the subsystems, read-only ----
  const LiveSession& liveSession() const { return liveSession_; }
  const Recording& recording() const { return recording_; }
  const Account& account() const { return account_; }
  const Preferences& preferences() const { return preferences_; }
  const Layout& layout() const { return layout_; }
  const Looks& looks() const { return looks_; }
  const VoiceOutput& voiceOutput() const { return voiceOutput_; }
  const PhraseCapture& phraseCapture() const { return phraseCapture_; }
  const LiveVoice& liveVoice() const { return liveVoice_; }
  const VoiceState& voice() const { return liveVoice_.state(); }
  const LiveSpeechRecognizer& speechRecognizer() const { return speechRecognizer_; }
  const PeerLink& peerLink() const { return peerLink_; }
  const TalkingVideo& talkingVideo() const { return talkingVideo_; }
  const std::vector<ToastMessage>& toasts() const { return runtime_.toasts().toasts(); }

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
  // Text spoken in a voice on the shared output (or handed to callbacks.onAudio).
  protocol::Commands synthesizeSpeech(SynthesisRequest request, SpeechCallbacks callbacks, SpeechDone done);
  // A voice chosen while an uploaded portrait is active is remembered with it.
  protocol::Commands changeActivePortraitVoice(const voice::RegionalVoice& voice);

 private:
  // Hands an event to the subsystem that handles it; the studio's own kinds are the
  // overloads below.
  template <class Event>
  void route(const Event& event);
  void route(const protocol::Start& e);
  void route(const protocol::StorageLoaded& e);
  void route(const protocol::StorageWritten& e);
  void route(const protocol::TimerFired& e);
  void route(const protocol::HttpResponse& e);

  void applyStopAll();
  void stopVoice();
  void applyEndBackendSession();

  // The stop sequences, as the subsystems that have to run one see them.
  struct Sequences final : Teardown {
    explicit Sequences(StudioApp& app) : app(app) {}
    void stopAll() override { app.applyStopAll(); }
    void stopVoice() override { app.stopVoice(); }
    void endBackendSession() override { app.applyEndBackendSession(); }
    StudioApp& app;
  };

  Runtime runtime_;
  Sequences sequences_{*this};
  LiveSession liveSession_{runtime_, sequences_, account_, liveVoice_, looks_, peerLink_, preferences_, voiceOutput_};
  Recording recording_{runtime_, liveSession_};
  Account account_{runtime_, sequences_, preferences_, liveSession_};
  Preferences preferences_{runtime_, account_};
  Layout layout_{runtime_, looks_, preferences_, voiceOutput_};
  Looks looks_{runtime_, liveSession_, preferences_, liveVoice_};
  VoiceOutput voiceOutput_{runtime_, account_, preferences_, liveSession_};
  PhraseCapture phraseCapture_{runtime_, voiceOutput_};
  LiveVoice liveVoice_{runtime_,       account_,          layout_,      liveSession_,
                       looks_,         phraseCapture_,    preferences_, speechRecognizer_,
                       voiceOutput_};
  LiveSpeechRecognizer speechRecognizer_{runtime_};
  PeerLink peerLink_{runtime_, liveSession_, preferences_};
  TalkingVideo talkingVideo_{runtime_, account_, looks_, preferences_, liveVoice_.state(), voiceOutput_};
};

}  // namespace brivana
