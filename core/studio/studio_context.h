#pragma once
// What a subsystem of the studio reaches besides its own slice: the times of the event being
// handled, the seeded random source, the command list of the running dispatch, toasts, the
// request and timer tables, and the other subsystems. Another subsystem's slice is read through
// its `state()`; it is changed only through the operations that subsystem offers.
#include <cstdint>
#include <span>
#include <string>

#include "protocol/protocol.h"
#include "studio/blob_table.h"
#include "studio/random.h"
#include "studio/routes.h"
#include "studio/sample_blocks.h"
#include "studio/toasts.h"

namespace brivana {

class StudioApp;
class LiveSession;
class Recording;
class Account;
class Preferences;
class Layout;
class Looks;
class VoiceOutput;
class PhraseCapture;
class LiveVoice;
class LiveSpeechRecognizer;
class PeerLink;
struct VoiceState;

class StudioContext {
 public:
  explicit StudioContext(StudioApp& app);
  StudioContext(const StudioContext&) = delete;
  StudioContext& operator=(const StudioContext&) = delete;

  double now() const { return now_; }          // monotonic ms of the event being handled
  double wallNow() const { return wallNow_; }  // wall-clock ms, for ids and file names
  SeededRandom& random() { return random_; }
  const std::string& origin() const { return origin_; }
  const protocol::PlatformCapabilities& capabilities() const { return capabilities_; }

  template <typename Kind>
  void emit(Kind command) { protocol::append(*out_, std::move(command)); }
  void toast(std::string text, ToastTone tone);
  const ToastQueue& toasts() const { return toasts_; }
  // The bytes that came beside the event being handled (StudioCore.dispatchBytes): valid during
  // the dispatch only, empty for every other event.
  std::span<const std::uint8_t> eventBytes() const { return eventBytes_; }
  // Said by a handler that knows it changed nothing the views show (most animation frames).
  void viewUnchanged() { viewUnchanged_ = true; }

  // Where HTTP answers and timer firings go, by the owner their id names. Each subsystem
  // registers its owners once, when it is made.
  Routes<protocol::HttpResponse>& requests() { return requests_; }
  Routes<protocol::TimerFired>& timers() { return timers_; }

  // Bulk data the core holds: a published blob reaches the shell once, under its id, and is
  // released when nothing in the core refers to it any more. A blob the shell made and named in
  // an event is released the same way.
  BlobId publishBlob(Blob blob);
  void releaseBlob(const BlobId& id);
  const BlobTable& blobs() const { return blobs_; }
  // The subsystem that consumes a kind of sample block; the last owner of a kind keeps it.
  void ownSamples(SampleKind kind, SampleSinks::Consumer consumer) { samples_.own(kind, std::move(consumer)); }

  // ---- the other subsystems ----
  LiveSession& liveSession();
  const LiveSession& liveSession() const;
  Recording& recording();
  const Recording& recording() const;
  Account& account();
  const Account& account() const;
  Preferences& preferences();
  const Preferences& preferences() const;
  Layout& layout();
  const Layout& layout() const;
  Looks& looks();
  const Looks& looks() const;
  VoiceOutput& voiceOutput();
  const VoiceOutput& voiceOutput() const;
  PhraseCapture& phraseCapture();
  LiveVoice& liveVoice();
  const LiveVoice& liveVoice() const;
  // LiveVoice's slice.
  VoiceState& voice();
  const VoiceState& voice() const;
  LiveSpeechRecognizer& speechRecognizer();
  PeerLink& peerLink();
  const PeerLink& peerLink() const;

  // ---- the router's own sequences ----
  // Everything live stops, in the one order the studio stops in.
  void stopAll();
  // The speech recogniser, phrase capture and every voice output stop; the avatar voice is off.
  void stopVoice();
  // Sign-out: everything live stops, the peer room is left and the token forgotten.
  void endBackendSession();

 private:
  friend class StudioApp;

  // Runs an operation with the command list it appends to: the list of the dispatch that is
  // running, or a fresh one that is returned.
  template <typename F>
  protocol::Commands collect(F&& operation) {
    if (out_) {
      operation();
      return {};
    }
    protocol::Commands commands;
    out_ = &commands;
    viewUnchanged_ = false;
    operation();
    out_ = nullptr;
    if (!viewUnchanged_) ++revision_;
    return commands;
  }

  StudioApp& app_;
  SeededRandom random_;
  std::string origin_;
  protocol::PlatformCapabilities capabilities_;
  protocol::Commands* out_ = nullptr;
  uint64_t revision_ = 0;
  bool viewUnchanged_ = false;
  double now_ = 0;
  double wallNow_ = 0;
  std::span<const std::uint8_t> eventBytes_;
  ToastQueue toasts_;
  Routes<protocol::HttpResponse> requests_;
  Routes<protocol::TimerFired> timers_;
  BlobTable blobs_;
  SampleSinks samples_;
};

}  // namespace brivana
