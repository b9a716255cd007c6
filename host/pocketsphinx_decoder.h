#pragma once
// The offline recogniser: PocketSphinx with the models Debian installs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech_session.h"

struct ps_decoder_s;

namespace brivana::host {

struct SpeechModel {
  std::string acousticModel;  // folder
  std::string languageModel;
  std::string dictionary;
};

// The model for a language tag as the page names it ("en-US"), found under `modelRoot`; none
// when this machine has no model for the language.
std::optional<SpeechModel> installedSpeechModel(std::string_view language, const std::string& modelRoot);

// Where the system's PocketSphinx models live on this machine.
std::string speechModelRoot();

class PocketSphinxDecoder : public SpeechDecoder {
 public:
  // None when the model cannot be loaded.
  static std::unique_ptr<PocketSphinxDecoder> load(const SpeechModel& model);
  ~PocketSphinxDecoder() override;
  PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
  PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

  void startUtterance() override;
  void process(std::span<const int16_t> samples) override;
  bool inSpeech() const override;
  std::string hypothesis() override;
  std::vector<DecodedWord> words() override;
  void endUtterance() override;

 private:
  explicit PocketSphinxDecoder(ps_decoder_s* decoder, int samplesPerFrame)
      : decoder_(decoder), samplesPerFrame_(samplesPerFrame) {}
  ps_decoder_s* decoder_;
  int samplesPerFrame_;
  bool inUtterance_ = false;
  long long fedSamples_ = 0;  // since the utterance started
};

}  // namespace brivana::host
