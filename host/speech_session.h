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

// A decoder that follows one utterance at a time and tells whether it hears speech.
class SpeechDecoder {
 public:
  virtual ~SpeechDecoder() = default;
  virtual void startUtterance() = 0;
  virtual void process(std::span<const int16_t> samples) = 0;
  virtual bool inSpeech() const = 0;
  // The best guess for the utterance so far; after `endUtterance`, its final text.
  virtual std::string hypothesis() = 0;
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

  explicit RecognitionSession(SpeechDecoder& decoder);

  std::vector<SpeechEvent> feed(std::span<const int16_t> samples);
  // Ends the recognition, giving the utterance in progress as a final result.
  std::vector<SpeechEvent> stop();
  // Ends the recognition at once, dropping the utterance in progress.
  std::vector<SpeechEvent> abort();
  bool ended() const { return ended_; }

 private:
  void finishUtterance(std::vector<SpeechEvent>& out);
  void end(std::vector<SpeechEvent>& out);

  SpeechDecoder& decoder_;
  bool ended_ = false;
  bool heardSpeech_ = false;   // in this recognition, ever
  bool inUtterance_ = false;   // speech heard since the current utterance started
  long long silentSamples_ = 0;
  int index_ = 0;
};

}  // namespace brivana::host
