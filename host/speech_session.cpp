#include "speech_session.h"

namespace brivana::host {

RecognitionSession::RecognitionSession(SpeechDecoder& decoder) : decoder_(decoder) {
  decoder_.startUtterance();
}

std::vector<SpeechEvent> RecognitionSession::feed(std::span<const int16_t> samples) {
  std::vector<SpeechEvent> out;
  if (ended_ || samples.empty()) return out;
  decoder_.process(samples);
  if (decoder_.inSpeech()) {
    inUtterance_ = heardSpeech_ = true;
    // The guess goes out with every block of speech, changed or not: the decoder's guess can
    // stand still for a second while words are still coming, and a listener waiting for the words
    // to settle must not take that for a pause in the speech.
    if (std::string interim = decoder_.hypothesis(); !interim.empty())
      out.push_back({SpeechEvent::Kind::Result, index_, std::move(interim), false});
  } else if (inUtterance_) {
    // The speech has ended: the utterance is final and the next one begins.
    finishUtterance(out);
    decoder_.startUtterance();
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

void RecognitionSession::finishUtterance(std::vector<SpeechEvent>& out) {
  decoder_.endUtterance();
  // Noise that decodes to no word is no result: its place goes to the next utterance.
  std::string text = inUtterance_ ? decoder_.hypothesis() : std::string();
  if (!text.empty()) out.push_back({SpeechEvent::Kind::Result, index_++, std::move(text), true});
  inUtterance_ = false;
}

void RecognitionSession::end(std::vector<SpeechEvent>& out) {
  ended_ = true;
  out.push_back({SpeechEvent::Kind::End, 0, {}, false});
}

}  // namespace brivana::host
