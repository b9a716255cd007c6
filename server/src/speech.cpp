#include "speech.h"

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

// Provider voice ids of the studio's catalogue and personas that are male; the rest of the
// catalogue is female. Live speech requests carry only a voice id, so this keeps a male
// persona from speaking with a female voice.
const char* const kMaleVoiceIds[] = {
    "47c38ca4-5f35-497b-b1a3-415245fb35e1", "cc71692b-f326-499b-8f8f-90a415b4d3fb",
    "8f1e9d27-96ff-405e-9213-7432a784ac0b", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838",
    "f9f9f472-6247-4403-9abe-616f7c407c63", "57a3a9e0-a91c-4c94-a2bb-e6cbab3ae649",
    "ef191366-f52f-447a-a398-ed8c0f2943a1", "5ee9feff-1265-424a-9d7f-8e4d431a12c7",
    "a825d201-a75b-4b03-8edb-3bf4471008cf", "12e85709-099c-480a-ba3e-875c41a9611a",
    "pNInz6obpgDQGcFmaJgB", "iP95p4xoKVk53GoZ742B", "nPczCjzI2devNBz1zQrb", "cjVigY5qzO86Huf0OWal",
    "bIHbv24MWmeRgasZH58o", "pqHfZKP75CvOlQylNhV4", "CaroURy2Tqx0hGMqPyp8", "JBFqnCBsd6RMkjVDRZzb",
    "onwK4e9ZLuTAKqWW03F9", "N2lVS1w4EtoT3dr4eOWO", "IKne3meq5aSn9XLyUdCD",
};
const char* const kFemaleVoiceIds[] = {
    "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "33d406dd-ff6f-4be7-a7f5-8b1ba183b3e4",
    "d1d9c946-7cfc-4378-85a4-07d09827cb7e", "391f4c0a-f1a8-4c21-9aa2-7a07f0a4b0dc",
    "7c58f4a4-a72c-42fa-a503-41b9408820f3", "b4b8e2af-6139-466e-a93a-30c20d2e1fc5",
    "62ae83ad-4f6a-430b-af41-a9bede9286ca", "7348f896-8516-4382-9c8f-ad2aee1ffedc",
    "e6b71342-48f1-4c70-a13a-d197b176ff24", "64a941ac-07ac-462c-a81c-008e353dd83e",
    "5f21130c-c643-4e44-8d24-e0a63f32e4e2", "630ed21c-2c5c-41cf-9d82-10a7fd668370",
    "86faee7e-bf54-4293-bd90-076138544609",
    "EXAVITQu4vr4xnSDxMaL", "cgSgspJ2msm6clMCkdW9", "oWAxZDx7w5VEj9dCyTzz", "FGY2WhTYpPnrIDTdsKH5",
    "XrExE9yKIg1WjnnlVkGX", "jBpfuIE2acCO8z3wKNLl", "Xb7hH8MSUJpSbSDYk0k2", "pFZP5JQG7iQjIQuC4Bku",
    "ThT5KcBeYPX3keUQqHPh", "z9fAnlkpzviPz146aGWa",
};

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

std::string catalogueGender(const std::string& voiceId) {
  for (const char* id : kMaleVoiceIds)
    if (voiceId == id) return "male";
  for (const char* id : kFemaleVoiceIds)
    if (voiceId == id) return "female";
  return "";
}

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
