#pragma once
// Phrase capture: the microphone, in blocks of 2048 samples, cut into spoken phrases by the
// loudness of each block. A short pre-roll keeps the first syllable, a phrase closes after a
// short pause or at a maximum length, fragments too small to carry a word are dropped, and each
// phrase leaves as a small 24 kHz WAV for speech-to-speech. The shell only runs the audio graph.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/generated/voice.h"
#include "runtime/runtime.h"

namespace brivana {

class VoiceOutput;

namespace phrase {
inline constexpr int kBlockSize = 2048;
inline constexpr double kSpeechRms = 0.0085;  // strictly above is voice
inline constexpr double kClosingPauseMs = 220;
inline constexpr double kMinPhraseMs = 160;
inline constexpr double kMaxPhraseMs = 2800;
inline constexpr double kPreRollSeconds = 0.35;
inline constexpr size_t kMinPreRollBlocks = 4;
inline constexpr size_t kMinPhraseWavBytes = 3600;  // a phrase must be larger than this
inline constexpr double kResumeDelayMs = 90;
inline constexpr int kWavRate = 24000;
inline constexpr int kResampleAbove = 25000;
}  // namespace phrase

// Blocks of the pre-roll at a rate: enough for 0.35 s, at least 4.
size_t preRollCapacity(int sampleRate);

// The phrase rules over blocks and their times, with no platform in sight.
class PhraseDetector {
 public:
  explicit PhraseDetector(int sampleRate = 48000) { reset(sampleRate); }
  void reset(int sampleRate);
  // Empties the pre-roll and the open phrase.
  void clear();
  // One block at `now` (ms); the samples of a phrase it closes, pre-roll first.
  std::optional<std::vector<float>> push(std::span<const float> block, double now);

  bool isSpeaking() const { return speaking_; }
  size_t preRollBlocks() const { return preRoll_.size(); }
  int sampleRate() const { return sampleRate_; }

 private:
  int sampleRate_ = 48000;
  size_t preRollCapacity_ = 9;
  std::deque<std::vector<float>> preRoll_;
  std::vector<float> speech_;
  bool speaking_ = false;
  double speechStartedAt_ = 0;
  double lastVoiceAt_ = 0;
};

// Root mean square of the block.
double blockRms(std::span<const float> block);
// A mono 16-bit WAV: above 25 kHz resampled to 24 kHz by linear interpolation, else at its rate.
std::vector<std::uint8_t> encodePhraseWav(std::span<const float> samples, double sampleRate);

struct PhraseCaptureState {
  bool active = false;
  bool starting = false;  // asked for, the graph not running yet
  bool paused = false;    // muted while the studio's own voice plays
};

class PhraseCapture {
 public:
  using PhraseHandler = std::function<void(std::vector<std::uint8_t> wav)>;
  // ok, or the failure's message.
  using StartHandler = std::function<void(bool ok, const std::string& error)>;

  PhraseCapture(Runtime& runtime, const VoiceOutput& voiceOutput);
  const PhraseCaptureState& state() const { return state_; }
  const PhraseDetector& detector() const { return detector_; }

  // Listens to clones of the stream's audio, or to the microphone itself without a stream.
  void start(std::optional<std::string> streamId, PhraseHandler onPhrase, StartHandler onStarted);
  // Everything is released; an open phrase is discarded.
  void stop();
  // While the voice output plays on the default device, the microphone would hear it.
  void pauseForPlayback();
  void resumeAfterPlayback();

  void onEvent(const protocol::PhraseCaptureStarted& e);

 private:
  void consume(const SampleBlock& block);
  void cancelResume();

  Runtime& runtime_;
  const VoiceOutput& voiceOutput_;
  PhraseCaptureState state_;
  PhraseDetector detector_;
  int capture_ = 0;  // the running start's number
  PhraseHandler onPhrase_;
  StartHandler onStarted_;
  std::string resumeTimer_;
};

}  // namespace brivana
