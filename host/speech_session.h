#pragma once
// One recognition as the page sees it: audio in, interim and final results, an error and an
// end out. The decoder is behind an interface so that the segmentation into utterances and the
// error rules run without a model.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brivana::host {

inline constexpr int kSpeechSampleRate = 16000;

// A word of an utterance and where it began, in samples since the utterance started.
struct DecodedWord {
  std::string text;
  long long startSample = 0;
};

// A decoder that follows one utterance at a time and tells whether it hears speech.
class SpeechDecoder {
 public:
  virtual ~SpeechDecoder() = default;
  virtual void startUtterance() = 0;
  virtual void process(std::span<const int16_t> samples) = 0;
  virtual bool inSpeech() const = 0;
  // The best guess for the utterance so far; after `endUtterance`, its final text.
  virtual std::string hypothesis() = 0;
  // After `endUtterance`: the utterance's words in order, fillers and silences left out; empty
  // when the decoder cannot tell where its words lie.
  virtual std::vector<DecodedWord> words() = 0;
  virtual void endUtterance() = 0;
};

struct SpeechEvent {
  enum class Kind { Result, Error, End };
  Kind kind;
  int index = 0;      // Result: the utterance's place among the recognition's results
  std::string text;   // Result: the transcript; Error: the error code
  bool isFinal = false;

  bool operator==(const SpeechEvent&) const = default;
};

// Error codes as the web platform's speech recognition names them.
inline constexpr char kNoSpeech[] = "no-speech";
inline constexpr char kAborted[] = "aborted";
inline constexpr char kLanguageNotSupported[] = "language-not-supported";

class RecognitionSession {
 public:
  // The recognition gives up with "no-speech" when it hears nothing for this long at its start.
  static constexpr int kNoSpeechSamples = 8 * kSpeechSampleRate;
  // Speech that goes on without a pause is handed over this long after it began, as phrase
  // capture caps a phrase: the decoder would otherwise hold it until the speaker stops.
  static constexpr int kMaxUtteranceSamples = 6 * kSpeechSampleRate;
  // At such a cut the last word may be half heard: it starts the next utterance, its audio fed
  // again, unless it began longer ago than this.
  static constexpr int kMaxCarriedSamples = 2 * kSpeechSampleRate;

  explicit RecognitionSession(SpeechDecoder& decoder);

  std::vector<SpeechEvent> feed(std::span<const int16_t> samples);
  // Ends the recognition, giving the utterance in progress as a final result.
  std::vector<SpeechEvent> stop();
  // Ends the recognition at once, dropping the utterance in progress.
  std::vector<SpeechEvent> abort();
  bool ended() const { return ended_; }

 private:
  void process(std::span<const int16_t> samples);
  void finishUtterance(std::vector<SpeechEvent>& out);
  // Ends an utterance that is still being spoken at its last word boundary; the next begins there.
  void cutUtterance(std::vector<SpeechEvent>& out);
  void startUtterance();
  void end(std::vector<SpeechEvent>& out);

  SpeechDecoder& decoder_;
  bool ended_ = false;
  bool heardSpeech_ = false;   // in this recognition, ever
  bool inUtterance_ = false;   // speech heard since the current utterance started
  long long silentSamples_ = 0;
  int index_ = 0;
  long long utteranceSamples_ = 0;   // fed since the current utterance started
  long long speechStartSample_ = 0;  // where its speech began
  std::vector<int16_t> recent_;      // its last kMaxCarriedSamples samples
};

}  // namespace brivana::host
