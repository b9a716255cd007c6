#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brivana::server {

// What a request says about the voice it wants.
struct VoiceRequest {
  std::string voiceKey;  // a provider voice id or a registered voice id; "" for the default voice
  std::string accent;    // lower-case accent word, may be empty
  std::string gender;    // "female", "male" or ""
};

// An espeak-ng voice with the prosody that tells catalogue voices apart.
struct VoiceSpec {
  std::string language;  // espeak-ng voice, e.g. "en-us", "en-gb-scotland"
  std::string variant;   // espeak-ng variant, e.g. "f3", "m2"
  int pitch = 50;        // 0..100
  int range = 50;        // 0..100
  int rate = 175;        // words per minute
  bool female = true;

  std::string espeakName() const { return language + "+" + variant; }
  std::string cacheKey() const;
};

// The espeak-ng voice of an accent word, when espeak-ng has one.
std::optional<std::string> espeakAccent(const std::string& accent);
// "female"/"male" for the provider voice ids of the studio's catalogue and personas, else "".
std::string catalogueGender(const std::string& voiceId);
VoiceSpec chooseVoice(const VoiceRequest& request);

struct Speech {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  bool cutShort = false;  // stopped at the length limit; `samples` holds only the start
  double seconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0.0; }
};

// 16-bit mono PCM in a RIFF/WAVE container.
std::string encodeWav(const std::vector<std::int16_t>& samples, int sampleRate);

// Text to speech, as the endpoints use it.
class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Text is spoken as plain text (no SSML). Stops, with `cutShort`, once the audio passes `maxSeconds`.
  // Throws when no speech can be made at all.
  virtual Speech synthesize(const std::string& text, const VoiceSpec& voice, double maxSeconds) = 0;
};

// Text cut into pieces of at most `maxBytes`, at sentence ends where it can, else at spaces, never
// inside a UTF-8 character.
std::vector<std::string> speechPieces(const std::string& text, std::size_t maxBytes);

// espeak-ng keeps global state and cannot synthesise two texts at once, in threads or otherwise in one
// process. So there is one process-wide engine behind a lock, and a text is spoken a few sentences at a
// time, taking the lock for each piece: a long request then holds it for a fraction of a second at
// once, and other requests' pieces run in between.
class SpeechEngine : public Synthesizer {
 public:
  static constexpr std::size_t kPieceBytes = 240;

  static SpeechEngine& instance();
  bool available() const { return sampleRate_ > 0; }
  Speech synthesize(const std::string& text, const VoiceSpec& voice, double maxSeconds) override;

 private:
  SpeechEngine();
  std::mutex mutex_;
  int sampleRate_ = 0;
};

// Finished previews, least recently used dropped first, bounded by entry count and bytes.
class PreviewCache {
 public:
  struct Entry {
    std::string audioBase64;
    double durationSec = 0;
  };
  PreviewCache(std::size_t maxEntries, std::size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}
  std::shared_ptr<const Entry> get(const std::string& key);
  void put(const std::string& key, std::shared_ptr<const Entry> entry);
  std::size_t size();

 private:
  using Item = std::pair<std::string, std::shared_ptr<const Entry>>;
  std::size_t maxEntries_, maxBytes_, bytes_ = 0;
  std::mutex mutex_;
  std::list<Item> order_;  // most recent first
  std::unordered_map<std::string, std::list<Item>::iterator> index_;
};

}  // namespace brivana::server
