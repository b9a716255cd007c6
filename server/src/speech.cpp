#include "speech.h"

#include "voice/catalogue.h"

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

int onSamples(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0 && events && events->user_data) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + count);
  }
  return 0;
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

Speech SpeechEngine::synthesize(const std::string& text, const VoiceSpec& voice) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';

  Speech speech;
  std::lock_guard guard(mutex_);
  if (!available()) throw std::runtime_error("speech synthesis is unavailable");
  speech.sampleRate = sampleRate_;
  if (espeak_SetVoiceByName(voice.espeakName().c_str()) != EE_OK &&
      espeak_SetVoiceByName(voice.language.c_str()) != EE_OK && espeak_SetVoiceByName("en-us") != EE_OK)
    throw std::runtime_error("no espeak-ng voice available");
  espeak_SetParameter(espeakRATE, voice.rate, 0);
  espeak_SetParameter(espeakPITCH, voice.pitch, 0);
  espeak_SetParameter(espeakRANGE, voice.range, 0);
  const espeak_ERROR rc = espeak_Synth(clean.c_str(), clean.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                       nullptr, &speech.samples);
  if (rc != EE_OK) throw std::runtime_error("speech synthesis failed");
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
