#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db.h"

namespace brivana::server {

struct StoredVoice {
  std::string id;
  std::int64_t userId = 0;
  std::string name;
  std::string mimeType;
  double durationSec = 0;
  std::int64_t sizeBytes = 0;
};

// Registered voice clips: metadata in the database, bytes in "<data>/voices" under generated names.
class VoiceStore {
 public:
  static constexpr std::size_t kMaxClipBytes = 20u << 20;
  // Less than this is no recording: a WAV header alone is 44 bytes.
  static constexpr std::size_t kMinClipBytes = 128;
  static constexpr std::int64_t kMaxVoicesPerUser = 20;

  struct Result {
    int status = 200;
    std::string error;
    StoredVoice voice;
  };

  VoiceStore(Database& db, std::filesystem::path folder);

  Result add(std::int64_t userId, const std::string& name, const std::string& mimeType, double durationSec,
             const std::vector<std::uint8_t>& audio, std::int64_t nowMs);
  std::optional<StoredVoice> find(std::int64_t userId, const std::string& voiceId);

  // File extension for an accepted audio MIME type (parameters and case ignored), else none.
  static std::optional<std::string> extensionFor(const std::string& mimeType);
  // The bytes begin as one of the audio files the studio offers (WAV, MP3, M4A, Ogg, FLAC, WebM, AAC).
  static bool looksLikeAudio(const std::vector<std::uint8_t>& bytes);

 private:
  Database& db_;
  std::filesystem::path folder_;
};

}  // namespace brivana::server
