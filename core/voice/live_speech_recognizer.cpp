#include "voice/live_speech_recognizer.h"

#include <algorithm>

#include "runtime/text.h"

namespace brivana {

namespace {

constexpr const char* kFastFlushOwner = "recognizerFlush";
constexpr const char* kRecognizerResumeOwner = "recognizerResume";

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

std::size_t codePoints(const std::string& text) {
  return std::size_t(std::count_if(text.begin(), text.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

LiveSpeechRecognizer::LiveSpeechRecognizer(Runtime& runtime) : runtime_(runtime) {
  runtime_.timers().own(kFastFlushOwner, [this](std::uint64_t n, const protocol::TimerFired&) { onFastFlush(n); });
  runtime_.timers().own(kRecognizerResumeOwner, [this](std::uint64_t n, const protocol::TimerFired&) { onResume(n); });
}

void LiveSpeechRecognizer::start(std::string language, std::optional<std::string> streamId, Handlers handlers) {
  stop();
  language_ = std::move(language);
  streamId_ = std::move(streamId);
  handlers_ = std::move(handlers);
  recognition_ = ++lastRecognition_;
  awaitingFirstStart_ = true;
  active_ = true;
  mutedForPlayback_ = false;
  runtime_.emit(protocol::RecognizerStart{*recognition_, language_, streamId_});
}

void LiveSpeechRecognizer::stop() {
  active_ = false;
  mutedForPlayback_ = false;
  cancelFastFlush();
  cancelResume();
  if (recognition_) runtime_.emit(protocol::RecognizerRelease{*recognition_});
  recognition_.reset();
  awaitingFirstStart_ = false;
}

void LiveSpeechRecognizer::pauseForPlayback() {
  mutedForPlayback_ = true;
  cancelFastFlush();
  cancelResume();
  if (recognition_ && active_) runtime_.emit(protocol::RecognizerStop{*recognition_});
}

void LiveSpeechRecognizer::resumeAfterPlayback() {
  cancelResume();
  resumeTimer_ = runtime_.timers().next(kRecognizerResumeOwner);
  runtime_.emit(protocol::TimerStart{resumeTimer_, kResumeAfterPlaybackMs, false});
}

void LiveSpeechRecognizer::onResume(std::uint64_t sequence) {
  if (!runtime_.timers().isNewest(kRecognizerResumeOwner, sequence) || resumeTimer_.empty()) return;
  resumeTimer_.clear();
  mutedForPlayback_ = false;
  if (active_) restart();
}

void LiveSpeechRecognizer::restart() {
  if (recognition_) runtime_.emit(protocol::RecognizerStart{*recognition_, language_, streamId_});
}

void LiveSpeechRecognizer::onEvent(const protocol::RecognizerStarted& e) {
  if (!isCurrent(e.recognition)) return;
  const bool started = e.outcome == protocol::RecognizerStartOutcome::Started;
  if (e.outcome == protocol::RecognizerStartOutcome::Unavailable) {
    // The platform recognises no speech at all: nothing to restart, now or later.
    active_ = false;
    recognition_.reset();
    if (handlers_.onError) handlers_.onError(kUnavailableText);
  }
  if (!awaitingFirstStart_) return;  // a restart's refusal changes nothing
  awaitingFirstStart_ = false;
  if (!started) active_ = false;
  if (handlers_.onStarted) handlers_.onStarted(started);
}

void LiveSpeechRecognizer::onEvent(const protocol::RecognizerResult& e) {
  if (!isCurrent(e.recognition) || !listening()) return;
  std::string interim;
  for (const auto& result : e.results) {
    if (result.isFinal) {
      cancelFastFlush();
      handOver(result.transcript);
    } else {
      interim += result.transcript;
    }
  }
  interim = std::string(trimmed(interim));
  cancelFastFlush();
  if (codePoints(interim) < kFastFlushMinChars) return;
  pendingInterim_ = interim;
  fastFlushTimer_ = runtime_.timers().next(kFastFlushOwner);
  runtime_.emit(protocol::TimerStart{fastFlushTimer_, kFastFlushMs, false});
}

void LiveSpeechRecognizer::onFastFlush(std::uint64_t sequence) {
  if (!runtime_.timers().isNewest(kFastFlushOwner, sequence) || fastFlushTimer_.empty()) return;
  fastFlushTimer_.clear();
  if (!listening()) return;
  handOver(pendingInterim_);
  // Its end restarts it, so the words already handed over are not heard again as a final.
  if (recognition_) runtime_.emit(protocol::RecognizerStop{*recognition_});
}

void LiveSpeechRecognizer::onEvent(const protocol::RecognizerError& e) {
  if (!isCurrent(e.recognition)) return;
  if (e.error == "no-speech" || e.error == "aborted") return;  // its end restarts it
  active_ = false;
  if (handlers_.onError) handlers_.onError("Speech recognition error: " + e.error);
}

void LiveSpeechRecognizer::onEvent(const protocol::RecognizerEnded& e) {
  if (isCurrent(e.recognition) && listening()) restart();
}

void LiveSpeechRecognizer::handOver(const std::string& raw) {
  const std::string text(trimmed(raw));
  if (text.empty()) return;
  const double now = runtime_.now();
  if (lowerAscii(text) == lowerAscii(lastFlushedText_) && now - lastFlushedAt_ < kRepeatGuardMs) return;
  lastFlushedText_ = text;
  lastFlushedAt_ = now;
  if (handlers_.onFinal) handlers_.onFinal(text);
}

void LiveSpeechRecognizer::cancelFastFlush() {
  if (fastFlushTimer_.empty()) return;
  runtime_.emit(protocol::TimerCancel{fastFlushTimer_});
  runtime_.timers().supersede(kFastFlushOwner);
  fastFlushTimer_.clear();
}

void LiveSpeechRecognizer::cancelResume() {
  if (resumeTimer_.empty()) return;
  runtime_.emit(protocol::TimerCancel{resumeTimer_});
  runtime_.timers().supersede(kRecognizerResumeOwner);
  resumeTimer_.clear();
}

}  // namespace brivana
