#include "speech_session.h"

#include <algorithm>

namespace brivana::host {

RecognitionSession::RecognitionSession(SpeechDecoder& decoder) : decoder_(decoder) { startUtterance(); }

std::vector<SpeechEvent> RecognitionSession::feed(std::span<const int16_t> samples) {
  std::vector<SpeechEvent> out;
  if (ended_ || samples.empty()) return out;
  process(samples);
  if (decoder_.inSpeech()) {
    if (!inUtterance_) speechStartSample_ = utteranceSamples_ - static_cast<long long>(samples.size());
    inUtterance_ = heardSpeech_ = true;
    if (utteranceSamples_ - speechStartSample_ >= kMaxUtteranceSamples) {
      cutUtterance(out);
      return out;
    }
    // The guess goes out with every block of speech, changed or not: the decoder's guess can
    // stand still for a second while words are still coming, and a listener waiting for the words
    // to settle must not take that for a pause in the speech.
    if (std::string interim = decoder_.hypothesis(); !interim.empty())
      out.push_back({SpeechEvent::Kind::Result, index_, std::move(interim), false});
  } else if (inUtterance_) {
    // The speech has ended: the utterance is final and the next one begins.
    finishUtterance(out);
    startUtterance();
  } else if (!heardSpeech_) {
    silentSamples_ += static_cast<long long>(samples.size());
    if (silentSamples_ >= kNoSpeechSamples) {
      out.push_back({SpeechEvent::Kind::Error, 0, kNoSpeech, false});
      decoder_.endUtterance();
      end(out);
    }
  }
  return out;
}

std::vector<SpeechEvent> RecognitionSession::stop() {
  std::vector<SpeechEvent> out;
  if (ended_) return out;
  finishUtterance(out);
  end(out);
  return out;
}

std::vector<SpeechEvent> RecognitionSession::abort() {
  std::vector<SpeechEvent> out;
  if (ended_) return out;
  decoder_.endUtterance();
  out.push_back({SpeechEvent::Kind::Error, 0, kAborted, false});
  end(out);
  return out;
}

void RecognitionSession::process(std::span<const int16_t> samples) {
  decoder_.process(samples);
  utteranceSamples_ += static_cast<long long>(samples.size());
  recent_.insert(recent_.end(), samples.begin(), samples.end());
  if (recent_.size() > static_cast<size_t>(kMaxCarriedSamples))
    recent_.erase(recent_.begin(), recent_.end() - kMaxCarriedSamples);
}

void RecognitionSession::startUtterance() {
  decoder_.startUtterance();
  utteranceSamples_ = 0;
  recent_.clear();
}

void RecognitionSession::finishUtterance(std::vector<SpeechEvent>& out) {
  decoder_.endUtterance();
  // Noise that decodes to no word is no result: its place goes to the next utterance.
  std::string text = inUtterance_ ? decoder_.hypothesis() : std::string();
  if (!text.empty()) out.push_back({SpeechEvent::Kind::Result, index_++, std::move(text), true});
  inUtterance_ = false;
}

void RecognitionSession::cutUtterance(std::vector<SpeechEvent>& out) {
  decoder_.endUtterance();
  std::vector<DecodedWord> words = decoder_.words();
  const long long recentStart = utteranceSamples_ - static_cast<long long>(recent_.size());
  std::vector<int16_t> carried;
  if (words.size() >= 2 && words.back().startSample >= recentStart) {
    carried.assign(recent_.begin() + (words.back().startSample - recentStart), recent_.end());
    words.pop_back();
  }
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word.text;
  if (words.empty()) text = decoder_.hypothesis();  // a decoder that cannot place its words
  if (!text.empty()) out.push_back({SpeechEvent::Kind::Result, index_++, std::move(text), true});
  startUtterance();
  // The speech goes on: the next utterance holds it from the carried word on.
  inUtterance_ = !carried.empty();
  speechStartSample_ = 0;
  if (!carried.empty()) process(carried);
}

void RecognitionSession::end(std::vector<SpeechEvent>& out) {
  ended_ = true;
  out.push_back({SpeechEvent::Kind::End, 0, {}, false});
}

}  // namespace brivana::host
