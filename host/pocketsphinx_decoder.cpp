#include "pocketsphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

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

// The dictionary's entries for the words the language model knows (with their alternative
// pronunciations, "word(2)"), written to a file of its own that is removed with this object.
// The search never proposes a word the language model lacks, so the others (55,000 of the
// 134,000 in Debian's English dictionary) only cost memory: some 12 MiB.
class ModelWordsDictionary {
 public:
  ModelWordsDictionary(const std::string& dictionary, ngram_model_t* languageModel) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brivana-dictionary-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    std::unordered_set<std::string> words;
    const int32 count = ngram_model_get_counts(languageModel)[0];
    for (int32 i = 0; i < count; ++i) words.insert(ngram_word(languageModel, i));
    std::ifstream in(dictionary);
    std::ofstream out(path_);
    for (std::string line; std::getline(in, line);) {
      const std::string entry = line.substr(0, line.find_first_of(" \t"));
      if (words.count(entry.substr(0, entry.find('(')))) out << line << '\n';
    }
    if (!in.eof() || !out) path_.clear();
  }
  ~ModelWordsDictionary() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  ModelWordsDictionary(const ModelWordsDictionary&) = delete;
  ModelWordsDictionary& operator=(const ModelWordsDictionary&) = delete;
  const std::string& path() const { return path_; }  // "" when it could not be written

 private:
  std::string path_;
};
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

// The language model is read first, for the words the dictionary needs, and handed to the
// decoder as its search: the same search the decoder makes of "-lm", at the same log base.
std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::load(const SpeechModel& model) {
  err_set_logfp(nullptr);  // the library's progress log would fill the host's output
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), nullptr);
  if (!config) return nullptr;
  logmath_t* logMath = logmath_init(cmd_ln_float_r(config, "-logbase"), 0, TRUE);
  ngram_model_t* languageModel =
      ngram_model_read(config, model.languageModel.c_str(), NGRAM_AUTO, logMath);
  logmath_free(logMath);  // the language model keeps its own reference
  ps_decoder_t* decoder = nullptr;
  if (languageModel) {
    const ModelWordsDictionary dictionary(model.dictionary, languageModel);
    cmd_ln_set_str_r(
        config, "-dict",
        dictionary.path().empty() ? model.dictionary.c_str() : dictionary.path().c_str());
    decoder = ps_init(config);
    if (decoder &&
        (ps_set_lm(decoder, "ngram", languageModel) < 0 || ps_set_search(decoder, "ngram") < 0)) {
      ps_free(decoder);
      decoder = nullptr;
    }
    ngram_model_free(languageModel);  // the search keeps its own reference
  }
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!decoder) return nullptr;
  const int framesPerSecond = cmd_ln_int32_r(ps_get_config(decoder), "-frate");
  return std::unique_ptr<PocketSphinxDecoder>(
      new PocketSphinxDecoder(decoder, kSpeechSampleRate / std::max(framesPerSecond, 1)));
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
  if (inUtterance_) ps_end_utt(decoder_);
  ps_free(decoder_);
}

void PocketSphinxDecoder::startUtterance() {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = ps_start_utt(decoder_) == 0;
  fedSamples_ = 0;
}

void PocketSphinxDecoder::process(std::span<const int16_t> samples) {
  if (!inUtterance_) return;
  ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
  fedSamples_ += static_cast<long long>(samples.size());
}

bool PocketSphinxDecoder::inSpeech() const { return inUtterance_ && ps_get_in_speech(decoder_) != 0; }

std::string PocketSphinxDecoder::hypothesis() {
  const char* text = ps_get_hyp(decoder_, nullptr);
  return text ? std::string(text) : std::string();
}

// A segment's frames count from a point of the decoder's own (its voice detection drops
// silence, and the count runs on across utterances), so a word's place in the audio fed is
// counted back from the utterance's last segment, which ends with the audio.
std::vector<DecodedWord> PocketSphinxDecoder::words() {
  struct Segment {
    std::string word;
    int startFrame;
  };
  std::vector<Segment> segments;
  int lastFrame = -1;
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
    int startFrame = 0, endFrame = 0;
    ps_seg_frames(seg, &startFrame, &endFrame);
    lastFrame = std::max(lastFrame, endFrame);
    const std::string_view word = ps_seg_word(seg);
    // Fillers ("<sil>", "</s>", "[NOISE]") are no words; "word(2)" is a word's second pronunciation.
    if (!word.empty() && word.front() != '<' && word.front() != '[' && word.front() != '+')
      segments.push_back({std::string(word.substr(0, word.find('('))), startFrame});
  }
  std::vector<DecodedWord> out;
  for (auto& segment : segments) {
    const long long start = fedSamples_ - static_cast<long long>(lastFrame + 1 - segment.startFrame) * samplesPerFrame_;
    out.push_back({std::move(segment.word), std::clamp(start, 0LL, fedSamples_)});
  }
  return out;
}

void PocketSphinxDecoder::endUtterance() {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = false;
}

}  // namespace brivana::host
