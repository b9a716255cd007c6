#pragma once
// The live avatar voice and the choices around it: starting and stopping it, the phrase queue
// that feeds speech-to-speech, the user's own voice sample and its cloning, the voice picker and
// the previews the voice controls ask for. Owns VoiceState; plays through VoiceOutput and hears
// through PhraseCapture.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/generated/view_model.h"
#include "protocol/generated/voice.h"
#include "runtime/runtime.h"
#include "voice/voice_output.h"
#include "voice/voice_state.h"

namespace brivana {

class Account;
class Layout;
class LiveSession;
class Looks;
class PhraseCapture;
class Preferences;
class LiveSpeechRecognizer;
class VoiceOutput;

inline constexpr size_t kMaxWaitingPhrases = 3;

// What the level meter is told when it starts.
protocol::MicMeter micMeterSettings();

// The voice a phrase is converted into, as chosen at the moment it is sent.
struct ConversionVoice {
  std::optional<std::string> voiceId, accentSearch;
  std::string gender;
};

class LiveVoice {
 public:
  LiveVoice(Runtime& runtime, const Account& account, Layout& layout, LiveSession& live, const Looks& looks,
            PhraseCapture& phraseCapture, const Preferences& preferences, LiveSpeechRecognizer& speechRecognizer,
            VoiceOutput& voiceOutput);
  const VoiceState& state() const { return state_; }
  // A persona or uploaded avatar was chosen: the voice override goes, and the look's own voice,
  // when it has one, becomes the selected voice.
  void lookChosen(const voice::RegionalVoice* lookVoice);

  void onEvent(const protocol::PlayVoicePreview& e);
  void onEvent(const protocol::VoiceSampleLoaded& e);
  void onEvent(const protocol::RegisterVoiceSample& e);
  void onEvent(const protocol::ClearVoiceSample& e);
  void onEvent(const protocol::ChooseVoice& e);
  void onEvent(const protocol::ToggleAvatarVoice& e);
  void onEvent(const protocol::ChangeVoiceMode& e);
  void onEvent(const protocol::SelectRegionalVoice& e);

  // Starts the live avatar voice on the stream (the live capture when none); `silent` leaves out
  // the success toast.
  void startAvatarVoice(bool silent, std::optional<std::string> streamId);
  // The capture and the recogniser stop, every voice output stops, the avatar voice is off.
  void stopAvatarVoice();
  // Text the recogniser heard, spoken again with the voice chosen now.
  void speakRecognizedText(const std::string& text);
  // A phrase from the capture, converted with the voice chosen now.
  void handleCapturedPhrase(std::vector<std::uint8_t> wav);
  ConversionVoice conversionVoice() const;

  bool conversionBusy() const { return conversionBusy_; }
  size_t waitingPhrases() const { return pendingPhrases_.size(); }

  void fillView(protocol::ViewModel& view) const;

 private:
  void convert(std::vector<std::uint8_t> wav);
  void onConverted(const SpeechResult& result);
  void onRegisterAnswer(std::uint64_t sequence, const protocol::HttpResponse& e);
  PreviewRequest voiceCardPreview() const;
  void forgetSampleBlob();
  // What leaves the studio follows whether the avatar voice runs.
  void setTranslationActive(bool active);

  Runtime& runtime_;
  const Account& account_;
  Layout& layout_;
  LiveSession& live_;
  const Looks& looks_;
  PhraseCapture& phraseCapture_;
  const Preferences& preferences_;
  LiveSpeechRecognizer& speechRecognizer_;
  VoiceOutput& voiceOutput_;
  VoiceState state_;
  bool conversionBusy_ = false;
  std::deque<std::vector<std::uint8_t>> pendingPhrases_;
  std::string lastAccentNoticeKey_;
  std::string lastNoticeCandidate_;  // the key of the running conversion's voice
  std::optional<std::string> registeringSample_;  // the sample id a registration is for
};

}  // namespace brivana
