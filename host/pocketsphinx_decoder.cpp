#include "pocketsphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace brivana::host {

namespace {
struct LanguageModelFiles {
  std::string_view tag;  // lower case
  std::string_view folder;
  std::string_view acousticModel, languageModel, dictionary;
};

// The languages this host recognises, each with its files under the model root.
constexpr std::array kLanguages = {
    LanguageModelFiles{"en-us", "en-us", "en-us", "en-us.lm.bin", "cmudict-en-us.dict"},
    LanguageModelFiles{"en", "en-us", "en-us", "en-us.lm.bin", "cmudict-en-us.dict"},
};

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

std::optional<SpeechModel> installedSpeechModel(std::string_view language, const std::string& modelRoot) {
  const std::string tag = lowerCase(language);
  const auto* entry = std::find_if(kLanguages.begin(), kLanguages.end(),
                                   [&](const auto& known) { return known.tag == tag; });
  if (entry == kLanguages.end()) return std::nullopt;
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(modelRoot) / entry->folder;
  SpeechModel model{(folder / entry->acousticModel).string(), (folder / entry->languageModel).string(),
                    (folder / entry->dictionary).string()};
  std::error_code error;
  if (!fs::is_directory(model.acousticModel, error) || !fs::is_regular_file(model.languageModel, error) ||
      !fs::is_regular_file(model.dictionary, error))
    return std::nullopt;
  return model;
}

std::string speechModelRoot() { return BRIVANA_SPEECH_MODEL_DIR; }

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::load(const SpeechModel& model) {
  err_set_logfp(nullptr);  // the library's progress log would fill the host's output
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm",
                                 model.languageModel.c_str(), "-dict", model.dictionary.c_str(), nullptr);
  if (!config) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!decoder) return nullptr;
  return std::unique_ptr<PocketSphinxDecoder>(new PocketSphinxDecoder(decoder));
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
  if (inUtterance_) ps_end_utt(decoder_);
  ps_free(decoder_);
}

void PocketSphinxDecoder::startUtterance() {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = ps_start_utt(decoder_) == 0;
}

void PocketSphinxDecoder::process(std::span<const int16_t> samples) {
  if (inUtterance_) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
}

bool PocketSphinxDecoder::inSpeech() const { return inUtterance_ && ps_get_in_speech(decoder_) != 0; }

std::string PocketSphinxDecoder::hypothesis() {
  const char* text = ps_get_hyp(decoder_, nullptr);
  return text ? std::string(text) : std::string();
}

void PocketSphinxDecoder::endUtterance() {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = false;
}

}  // namespace brivana::host
