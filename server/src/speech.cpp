#include "speech.h"

#include "voice/catalogue.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <espeak-ng/speak_lib.h>

namespace brivana::server {

namespace {

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

const char* const kFemaleVariants[] = {"f1", "f2", "f3", "f4", "f5"};
const char* const kMaleVariants[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7"};

struct Collector {
  std::vector<std::int16_t>* samples;
  std::size_t maxSamples;
  bool over = false;
};

int onSamples(short* wav, int count, espeak_EVENT* events) {
  if (!events || !events->user_data) return 0;
  auto* out = static_cast<Collector*>(events->user_data);
  if (wav && count > 0) {
    const std::size_t room = out->maxSamples - std::min(out->maxSamples, out->samples->size());
    out->samples->insert(out->samples->end(), wav, wav + std::min<std::size_t>(std::size_t(count), room));
    if (std::size_t(count) > room) out->over = true;
  }
  return out->over ? 1 : 0;  // 1 stops the synthesis
}

bool isSentenceEnd(const std::string& text, std::size_t at) {
  const char c = text[at];
  if (c == '\n') return true;
  return (c == '.' || c == '!' || c == '?' || c == ';' || c == ':') && at + 1 < text.size() && text[at + 1] == ' ';
}

void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string VoiceSpec::cacheKey() const {
  return espeakName() + "/" + std::to_string(pitch) + "/" + std::to_string(range) + "/" + std::to_string(rate);
}

std::optional<std::string> espeakAccent(const std::string& accent) {
  static const std::pair<const char*, const char*> table[] = {
      {"american", "en-us"},          {"us", "en-us"},
      {"canadian", "en-us"},          {"british", "en-gb"},
      {"english", "en-gb"},           {"uk", "en-gb"},
      {"scottish", "en-gb-scotland"}, {"caribbean", "en-029"},
      {"jamaican", "en-029"},         {"new york", "en-us-nyc"},
      {"received pronunciation", "en-gb-x-rp"}, {"rp", "en-gb-x-rp"},
      {"lancashire", "en-gb-x-gbclan"}, {"lancaster", "en-gb-x-gbclan"},
      {"west midlands", "en-gb-x-gbcwmd"}, {"birmingham", "en-gb-x-gbcwmd"},
  };
  for (const auto& [word, voice] : table)
    if (accent == word) return std::string(voice);
  return std::nullopt;
}

// Live speech requests carry only a voice id: the studio's own catalogue says whose voice it
// is, so a male persona does not speak with a female voice.
std::string catalogueGender(const std::string& voiceId) { return voice::genderOfVoiceId(voiceId); }

VoiceSpec chooseVoice(const VoiceRequest& request) {
  VoiceSpec spec;
  spec.language = espeakAccent(request.accent).value_or("en-us");
  const std::uint64_t h = fnv1a(request.voiceKey + "|" + request.accent);

  std::string gender = request.gender;
  if (gender != "female" && gender != "male") gender = catalogueGender(request.voiceKey);
  if (gender.empty()) gender = (h >> 40) & 1 ? "male" : "female";
  spec.female = gender == "female";

  if (spec.female) {
    spec.variant = kFemaleVariants[h % std::size(kFemaleVariants)];
    spec.pitch = 55 + int((h >> 8) % 26);
  } else {
    spec.variant = kMaleVariants[h % std::size(kMaleVariants)];
    spec.pitch = 30 + int((h >> 8) % 21);
  }
  spec.range = 40 + int((h >> 16) % 31);
  spec.rate = 160 + int((h >> 24) % 26);
  return spec;
}

std::string encodeWav(const std::vector<std::int16_t>& samples, int sampleRate) {
  const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  putLe(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  putLe(out, 16, 4);
  putLe(out, 1, 2);  // PCM
  putLe(out, 1, 2);  // mono
  putLe(out, std::uint32_t(sampleRate), 4);
  putLe(out, std::uint32_t(sampleRate) * 2, 4);
  putLe(out, 2, 2);
  putLe(out, 16, 2);
  out += "data";
  putLe(out, dataBytes, 4);
  for (std::int16_t s : samples) putLe(out, std::uint16_t(s), 2);
  return out;
}

SpeechEngine& SpeechEngine::instance() {
  static SpeechEngine engine;
  return engine;
}

SpeechEngine::SpeechEngine() {
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate > 0) {
    sampleRate_ = rate;
    espeak_SetSynthCallback(onSamples);
  }
}

std::vector<std::string> speechPieces(const std::string& text, std::size_t maxBytes) {
  std::vector<std::string> pieces;
  maxBytes = std::max<std::size_t>(maxBytes, 8);
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && (text[start] == ' ' || text[start] == '\n')) ++start;
    if (start >= text.size()) break;
    std::size_t end = text.size();
    if (end - start > maxBytes) {
      end = std::string::npos;
      const std::size_t limit = start + maxBytes;
      for (std::size_t i = limit; i-- > start + 1;)
        if (isSentenceEnd(text, i)) {
          end = i + 1;
          break;
        }
      if (end == std::string::npos) {
        const auto space = text.rfind(' ', limit);
        end = space != std::string::npos && space > start ? space : limit;
        while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      }
    }
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

Speech SpeechEngine::synthesize(const std::string& text, const VoiceSpec& voice, double maxSeconds) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = ' ';

  Speech speech;
  if (!available()) throw std::runtime_error("speech synthesis is unavailable");
  speech.sampleRate = sampleRate_;
  Collector collector{&speech.samples, std::size_t(std::max(0.0, maxSeconds) * sampleRate_)};
  for (auto& piece : speechPieces(clean, kPieceBytes)) {
    std::replace(piece.begin(), piece.end(), '\n', ' ');
    // Another request may have spoken in between: the voice is set again for every piece.
    std::lock_guard guard(mutex_);
    if (espeak_SetVoiceByName(voice.espeakName().c_str()) != EE_OK &&
        espeak_SetVoiceByName(voice.language.c_str()) != EE_OK && espeak_SetVoiceByName("en-us") != EE_OK)
      throw std::runtime_error("no espeak-ng voice available");
    espeak_SetParameter(espeakRATE, voice.rate, 0);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);
    espeak_SetParameter(espeakRANGE, voice.range, 0);
    const espeak_ERROR rc = espeak_Synth(piece.c_str(), piece.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                         nullptr, &collector);
    if (collector.over) {
      speech.cutShort = true;
      break;
    }
    if (rc != EE_OK) throw std::runtime_error("speech synthesis failed");
  }
  return speech;
}

std::shared_ptr<const PreviewCache::Entry> PreviewCache::get(const std::string& key) {
  std::lock_guard guard(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void PreviewCache::put(const std::string& key, std::shared_ptr<const Entry> entry) {
  const std::size_t cost = key.size() + entry->audioBase64.size();
  if (cost > maxBytes_) return;
  std::lock_guard guard(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->first.size() + it->second->second->audioBase64.size();
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(key, std::move(entry));
  index_[key] = order_.begin();
  bytes_ += cost;
  while (!order_.empty() && (order_.size() > maxEntries_ || bytes_ > maxBytes_)) {
    auto& last = order_.back();
    bytes_ -= last.first.size() + last.second->audioBase64.size();
    index_.erase(last.first);
    order_.pop_back();
  }
}

std::size_t PreviewCache::size() {
  std::lock_guard guard(mutex_);
  return order_.size();
}

}  // namespace brivana::server
