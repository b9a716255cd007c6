#pragma once
// The live avatar voice's speech recogniser: continuous recognition with interim results, whose
// finished pieces of text are handed over once each. Stable interim text is handed over early,
// the same sentence twice in a row is spoken once, nothing is heard while the studio itself
// speaks, and the platform's recogniser is restarted whenever it ends. The shell runs the
// platform's recogniser (or the desktop host's) from the recognizer commands.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/protocol.h"
#include "runtime/runtime.h"

namespace brivana {

class LiveSpeechRecognizer {
 public:
  static constexpr double kRepeatGuardMs = 2500;
  static constexpr double kFastFlushMs = 550;
  static constexpr std::size_t kFastFlushMinChars = 4;
  static constexpr double kResumeAfterPlaybackMs = 180;
  static constexpr const char* kUnavailableText =
      "Live mic speech recognition is unavailable in this browser—use the phrase box to test translation.";

  struct Handlers {
    std::function<void(const std::string& text)> onFinal;
    std::function<void(const std::string& message)> onError;
    // How the start went, once the platform answered: false when it refused or has no recogniser.
    std::function<void(bool started)> onStarted;
  };

  explicit LiveSpeechRecognizer(Runtime& runtime);

  // Stops any running recognition and starts a new one listening to the stream's microphone.
  void start(std::string language, std::optional<std::string> streamId, Handlers handlers);
  void stop();
  // While the studio speaks: nothing is heard, no restart happens.
  void pauseForPlayback();
  void resumeAfterPlayback();

  bool active() const { return active_; }
  bool mutedForPlayback() const { return mutedForPlayback_; }

  void onEvent(const protocol::RecognizerStarted& e);
  void onEvent(const protocol::RecognizerResult& e);
  void onEvent(const protocol::RecognizerError& e);
  void onEvent(const protocol::RecognizerEnded& e);

 private:
  bool isCurrent(int recognition) const { return recognition_ && *recognition_ == recognition; }
  bool listening() const { return active_ && !mutedForPlayback_; }
  void handOver(const std::string& text);
  void restart();
  void cancelFastFlush();
  void cancelResume();
  void onFastFlush(std::uint64_t sequence);
  void onResume(std::uint64_t sequence);

  Runtime& runtime_;
  std::optional<int> recognition_;  // the running recognition's number
  int lastRecognition_ = 0;
  std::string language_;
  std::optional<std::string> streamId_;
  Handlers handlers_;
  bool awaitingFirstStart_ = false;
  bool active_ = false;
  bool mutedForPlayback_ = false;
  std::string fastFlushTimer_, resumeTimer_;
  std::string pendingInterim_;
  std::string lastFlushedText_;
  double lastFlushedAt_ = 0;
};

}  // namespace brivana
