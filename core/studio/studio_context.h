#pragma once
// What a subsystem of the studio reaches besides its own slice: the runtime every subsystem
// shares, and the other subsystems. Another subsystem's slice is read through its `state()`; it
// is changed only through the operations that subsystem offers.
#include "runtime/runtime.h"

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

class StudioContext : public Runtime {
 public:
  explicit StudioContext(StudioApp& app);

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
  StudioApp& app_;
};

}  // namespace brivana
