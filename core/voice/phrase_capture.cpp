#include "voice/phrase_capture.h"

#include <algorithm>
#include <cmath>

#include "voice/voice_output.h"

namespace brivana {

namespace {
constexpr const char* kPhraseResumeOwner = "phraseResume";
constexpr const char* kMicrophoneFailed = "Microphone access failed for Speech-to-Speech.";

void putU32(std::vector<std::uint8_t>& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putU16(std::vector<std::uint8_t>& out, size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putText(std::vector<std::uint8_t>& out, size_t at, const char (&text)[5]) {
  std::copy(text, text + 4, out.begin() + static_cast<std::ptrdiff_t>(at));
}
}  // namespace

size_t preRollCapacity(int sampleRate) {
  const auto blocks = static_cast<size_t>(std::ceil(sampleRate * phrase::kPreRollSeconds / phrase::kBlockSize));
  return std::max(phrase::kMinPreRollBlocks, blocks);
}

double blockRms(std::span<const float> block) {
  if (block.empty()) return 0;
  double sum = 0;
  for (float s : block) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(block.size()));
}

void PhraseDetector::reset(int sampleRate) {
  sampleRate_ = sampleRate;
  preRollCapacity_ = preRollCapacity(sampleRate);
  clear();
}

void PhraseDetector::clear() {
  preRoll_.clear();
  speech_.clear();
  speaking_ = false;
}

std::optional<std::vector<float>> PhraseDetector::push(std::span<const float> block, double now) {
  if (blockRms(block) > phrase::kSpeechRms) {
    lastVoiceAt_ = now;
    if (!speaking_) {
      speaking_ = true;
      speechStartedAt_ = now;
      speech_.clear();
      for (const auto& earlier : preRoll_) speech_.insert(speech_.end(), earlier.begin(), earlier.end());
      preRoll_.clear();
      speech_.insert(speech_.end(), block.begin(), block.end());
      return std::nullopt;
    }
  }
  if (speaking_) {
    speech_.insert(speech_.end(), block.begin(), block.end());
    const double pause = now - lastVoiceAt_;
    const double length = now - speechStartedAt_;
    if ((pause >= phrase::kClosingPauseMs && length >= phrase::kMinPhraseMs) || length >= phrase::kMaxPhraseMs) {
      speaking_ = false;
      std::vector<float> phrase;
      phrase.swap(speech_);
      return phrase;
    }
    return std::nullopt;
  }
  preRoll_.emplace_back(block.begin(), block.end());
  if (preRoll_.size() > preRollCapacity_) preRoll_.pop_front();
  return std::nullopt;
}

std::vector<std::uint8_t> encodePhraseWav(std::span<const float> input, double contextRate) {
  const int inputRate = contextRate > 0 ? static_cast<int>(std::lround(contextRate)) : 48000;
  std::vector<float> resampled;
  std::span<const float> samples = input;
  int rate = inputRate;
  if (inputRate > phrase::kResampleAbove) {
    const double ratio = static_cast<double>(inputRate) / phrase::kWavRate;
    const size_t n = std::max<size_t>(1, static_cast<size_t>(std::floor(input.size() / ratio)));
    resampled.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const double x = static_cast<double>(k) * ratio;
      const auto i = static_cast<size_t>(std::floor(x));
      const double f = x - static_cast<double>(i);
      const double a = i < input.size() ? input[i] : 0.0;
      const double b = i < input.size() ? input[std::min(input.size() - 1, i + 1)] : a;
      resampled[k] = static_cast<float>(a + (b - a) * f);
    }
    samples = resampled;
    rate = phrase::kWavRate;
  }
  const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav(44 + dataSize);
  putText(wav, 0, "RIFF");
  putU32(wav, 4, 36 + dataSize);
  putText(wav, 8, "WAVE");
  putText(wav, 12, "fmt ");
  putU32(wav, 16, 16);
  putU16(wav, 20, 1);
  putU16(wav, 22, 1);
  putU32(wav, 24, static_cast<std::uint32_t>(rate));
  putU32(wav, 28, static_cast<std::uint32_t>(rate) * 2);
  putU16(wav, 32, 2);
  putU16(wav, 34, 16);
  putText(wav, 36, "data");
  putU32(wav, 40, dataSize);
  for (size_t k = 0; k < samples.size(); ++k) {
    const double s = std::clamp(static_cast<double>(samples[k]), -1.0, 1.0);
    // Truncated toward zero, as a typed-array store does.
    const auto value = static_cast<std::int16_t>(s < 0 ? s * 32768 : s * 32767);
    putU16(wav, 44 + 2 * k, static_cast<std::uint16_t>(value));
  }
  return wav;
}

PhraseCapture::PhraseCapture(Runtime& runtime, const VoiceOutput& voiceOutput)
    : runtime_(runtime), voiceOutput_(voiceOutput) {
  runtime.timers().own(kPhraseResumeOwner, [this](std::uint64_t, const protocol::TimerFired& e) {
    if (e.id != resumeTimer_) return;
    resumeTimer_.clear();
    detector_.clear();
    state_.paused = false;
  });
  runtime.ownSamples(SampleKind::PhraseAudio, [this](const SampleBlock& block) { consume(block); });
}

void PhraseCapture::start(std::optional<std::string> streamId, PhraseHandler onPhrase, StartHandler onStarted) {
  stop();
  onPhrase_ = std::move(onPhrase);
  onStarted_ = std::move(onStarted);
  state_.starting = true;
  protocol::TrackConstraint microphone;
  microphone.echoCancellation = microphone.noiseSuppression = microphone.autoGainControl = true;
  runtime_.emit(protocol::PhraseCaptureStart{++capture_, std::move(streamId), phrase::kBlockSize, microphone});
}

void PhraseCapture::onEvent(const protocol::PhraseCaptureStarted& e) {
  if (e.capture != capture_ || !state_.starting) return;  // stopped or restarted meanwhile
  state_.starting = false;
  auto onStarted = std::move(onStarted_);
  if (!e.ok) {
    stop();
    if (onStarted) onStarted(false, e.error.empty() ? kMicrophoneFailed : e.error);
    return;
  }
  detector_.reset(e.sampleRate);
  state_.active = true;
  state_.paused = false;
  if (onStarted) onStarted(true, "");
}

void PhraseCapture::stop() {
  const bool running = state_.active || state_.starting;
  state_ = {};
  detector_.clear();
  cancelResume();
  onStarted_ = nullptr;
  if (running) {
    ++capture_;
    runtime_.emit(protocol::PhraseCaptureStop{});
  }
}

void PhraseCapture::pauseForPlayback() {
  if (!voiceOutput_.state().outputDeviceId.empty()) return;  // the microphone cannot hear it
  state_.paused = true;
  detector_.clear();
  cancelResume();
}

void PhraseCapture::resumeAfterPlayback() {
  cancelResume();
  resumeTimer_ = runtime_.timers().next(kPhraseResumeOwner);
  runtime_.emit(protocol::TimerStart{resumeTimer_, phrase::kResumeDelayMs, false});
}

void PhraseCapture::cancelResume() {
  if (resumeTimer_.empty()) return;
  runtime_.emit(protocol::TimerCancel{resumeTimer_});
  resumeTimer_.clear();
}

void PhraseCapture::consume(const SampleBlock& block) {
  if (!state_.active || state_.paused) {
    runtime_.viewUnchanged();
    return;
  }
  const bool wasSpeaking = detector_.isSpeaking();
  auto phrase = detector_.push(block.floats, block.info.now);
  if (!phrase) {
    if (wasSpeaking == detector_.isSpeaking()) runtime_.viewUnchanged();
    return;
  }
  if (phrase->empty()) return;
  auto wav = encodePhraseWav(*phrase, detector_.sampleRate());
  if (wav.size() > phrase::kMinPhraseWavBytes && onPhrase_) onPhrase_(std::move(wav));
}

}  // namespace brivana
