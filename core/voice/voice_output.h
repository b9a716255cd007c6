#pragma once
// The studio's voice output: the one shared output live speech and converted speech play on,
// its output device, the unlock inside the user's gesture, stop-all of every pending and
// playing voice, voice previews (cached) on a player of their own, speech synthesis through the
// backend with the platform's speech as the fall-back, and speech-to-speech conversion.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/generated/voice.h"
#include "runtime/runtime.h"

namespace brivana {

class Account;
class Preferences;
class LiveSession;

using protocol::PlaybackPhase;
using protocol::VoicePlayer;

inline constexpr const char* kSilentClip =
    "data:audio/wav;base64,UklGRigAAABXQVZFZm10IBIAAAABAAEARKwAAIhYAQACABAAAABkYXRhAgAAAAEA";
inline constexpr const char* kCustomVoiceKey = "custom-voice";
// The talking-video workspace's audition of its chosen voice.
inline constexpr const char* kAuditionVoiceKey = "talking-video-audition";

// A preview to play: a local clip, or a voice to ask the backend for.
struct PreviewRequest {
  explicit PreviewRequest(std::string key) : key(std::move(key)) {}
  std::string key;  // a persona id, kCustomVoiceKey or kAuditionVoiceKey
  std::optional<BlobId> localClip;
  std::string cartesiaVoiceId, elevenVoiceId, accentSearch, gender, text;
  bool withoutSession = false;  // asked of the backend also when signed out (it answers why not)
};
// The cache key of a backend preview: the voice, accent, gender and sentence.
std::string previewCacheKey(const PreviewRequest& request);

// What a caller of speech hears back. onAudio, when given, takes the audio instead of the
// shared output (the avatar engine speaks it).
struct SpeechCallbacks {
  std::function<void()> onPlaybackStart, onPlaybackEnd;
  std::function<void(const BlobId&)> onAudio;
};
struct SpeechResult {
  bool dropped = false;  // stopped by stopAllVoice: nothing is reported
  std::optional<std::string> error;  // "" when the failure had no message
  std::optional<std::string> accentNotice;

  static SpeechResult stopped() { return {true, std::nullopt, std::nullopt}; }
  static SpeechResult failed(std::string error) { return {false, std::move(error), std::nullopt}; }
};
using SpeechDone = std::function<void(const SpeechResult&)>;

struct SynthesisRequest {
  std::string text;
  std::optional<std::string> voiceId;  // a cloned voice's backend id
  std::optional<std::string> cartesiaVoiceId;
  bool speak = true;
};
struct ConversionRequest {
  std::vector<std::uint8_t> audio;
  std::string mimeType = "audio/wav";
  std::optional<std::string> voiceId;  // ElevenLabs
  std::optional<std::string> accentSearch;
  std::string gender;
};

struct VoiceOutputState {
  std::string outputDeviceId;  // "" is the system default
  std::uint64_t voiceGeneration = 0;
  std::map<std::string, BlobId> previewCache;  // successful previews only, never evicted
  std::optional<std::string> playingVoiceKey, loadingVoiceKey;
  size_t inFlight = 0;  // speech and speech-to-speech requests pending
};

class VoiceOutput {
 public:
  VoiceOutput(Runtime& runtime, const Account& account, const Preferences& preferences, const LiveSession& live);
  const VoiceOutputState& state() const { return state_; }

  void onEvent(const protocol::VoicePlayback& e);
  void onEvent(const protocol::VoiceOutputRouted& e);
  void onEvent(const protocol::StopVoicePreview& e);

  // Inside the user's gesture, so later playback needs none.
  void unlockVoiceAudio();
  // Every pending speech request is dropped and the shared output falls silent; previews stay.
  void stopAllVoice();
  // The shared output plays on the device ("" is the default); the answer is told as a toast.
  void routeVoiceOutput(std::string deviceId);
  // The device list changed: a chosen device that has gone gives way to the default.
  void outputsChanged(const std::vector<protocol::MediaDevice>& outputs);

  // Text in the voice, through the backend; platform speech when the answer has text only.
  void synthesizeSpeech(const SynthesisRequest& request, SpeechCallbacks callbacks, SpeechDone done);
  // A phrase converted into the voice and played on the shared output; done once it plays.
  void convertSpeech(const ConversionRequest& request, SpeechCallbacks callbacks, SpeechDone done);

  // A second request for the playing key stops it.
  void playVoicePreview(const PreviewRequest& request);
  void stopVoicePreview();
  // Stops the preview of this key, should it be playing or loading.
  void stopPreviewOf(const std::string& key);
  // The platform's speech reads the text aloud (locale "" is the platform's own), replacing what
  // it was saying; nothing without platform speech.
  void speakText(const std::string& text, const std::string& locale);
  // A clip on the default output, apart from the shared one (the avatar's speech it refused).
  void playOnDefaultOutput(const BlobId& blob);

  // The shared output's current audio, if any.
  const std::optional<BlobId>& sharedAudio() const { return sharedBlob_; }

 private:
  enum class Ask { Speech, Conversion };
  struct Pending {
    Ask ask;
    bool speak;
    std::uint64_t generation;
    SpeechCallbacks callbacks;
    SpeechDone done;
  };
  void send(Ask ask, bool speak, protocol::HttpRequest request, SpeechCallbacks callbacks, SpeechDone done);
  template <class Endpoint>
  protocol::HttpRequest speechRequest(const typename Endpoint::Request& body);
  void onSpeechAnswer(const protocol::HttpResponse& e);
  void playShared(Blob audio, double volume, SpeechCallbacks callbacks);
  void endSharedPlayback();
  void onPreviewAnswer(std::uint64_t sequence, const protocol::HttpResponse& e);
  void playPreview(const std::string& key, const BlobId& blob, bool localClip);
  void failPreview(const std::string& message);
  std::string outputLabel(const std::string& deviceId) const;

  Runtime& runtime_;
  const Account& account_;
  const Preferences& preferences_;
  const LiveSession& live_;
  VoiceOutputState state_;
  std::map<std::string, Pending> pending_;
  int sharedPlayId_ = 0;
  std::optional<BlobId> sharedBlob_;
  std::function<void()> sharedEnd_;  // the playing audio's end, called once
  int previewPlayId_ = 0;
  bool previewIsLocalClip_ = false;
  // Previews being fetched, by request sequence: their key and cache key.
  std::map<std::uint64_t, std::pair<std::string, std::string>> previewAsks_;
};

}  // namespace brivana
