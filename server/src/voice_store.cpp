#include "voice_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "encoding.h"

namespace brivana::server {

namespace fs = std::filesystem;

VoiceStore::VoiceStore(Database& db, fs::path folder) : db_(db), folder_(std::move(folder)) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  auto guard = db_.lock();
  db_.exec(
      "CREATE TABLE IF NOT EXISTS voices ("
      " id TEXT PRIMARY KEY,"
      " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " mime_type TEXT NOT NULL,"
      " duration_sec REAL NOT NULL,"
      " file_name TEXT NOT NULL,"
      " size_bytes INTEGER NOT NULL,"
      " created_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS voices_by_user ON voices(user_id);");
}

std::optional<std::string> VoiceStore::extensionFor(const std::string& mimeType) {
  std::string type = mimeType.substr(0, mimeType.find(';'));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const std::pair<const char*, const char*> table[] = {
      {"audio/wav", "wav"},   {"audio/x-wav", "wav"}, {"audio/wave", "wav"},  {"audio/vnd.wave", "wav"},
      {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},   {"audio/webm", "webm"}, {"audio/ogg", "ogg"},
      {"audio/mp4", "m4a"},   {"audio/x-m4a", "m4a"}, {"audio/m4a", "m4a"},   {"audio/aac", "aac"},
      {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
  };
  for (const auto& [t, ext] : table)
    if (type == t) return std::string(ext);
  return std::nullopt;
}

bool VoiceStore::looksLikeAudio(const std::vector<std::uint8_t>& b) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return b.size() >= offset + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + offset,
                                                          [](char m, std::uint8_t c) { return std::uint8_t(m) == c; });
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return true;
  if (at(0, "ID3") || at(0, "OggS") || at(0, "fLaC") || at(0, "\x1A\x45\xDF\xA3") || at(4, "ftyp")) return true;
  // An MPEG audio or ADTS frame: eleven set sync bits.
  return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

VoiceStore::Result VoiceStore::add(std::int64_t userId, const std::string& name, const std::string& mimeType,
                                   double durationSec, const std::vector<std::uint8_t>& audio, std::int64_t nowMs) {
  Result r;
  if (audio.size() < kMinClipBytes) {
    r.status = 400;
    r.error = "The voice clip is too short to be audio.";
    return r;
  }
  if (!looksLikeAudio(audio)) {
    r.status = 415;
    r.error = "The voice clip is not an audio file. Use a WAV, MP3, WebM, Ogg, M4A, AAC or FLAC clip.";
    return r;
  }
  const auto ext = extensionFor(mimeType);
  if (!ext) {
    r.status = 415;
    r.error = "Unsupported audio type. Use a WAV, MP3, WebM, Ogg, M4A, AAC or FLAC clip.";
    return r;
  }
  {
    auto guard = db_.lock();
    Statement count(db_, "SELECT COUNT(*) FROM voices WHERE user_id = ?1");
    count.bind(1, userId);
    count.step();
    if (count.columnInt(0) >= kMaxVoicesPerUser) {
      r.status = 409;
      r.error = "You already have " + std::to_string(kMaxVoicesPerUser) + " saved voices on this server.";
      return r;
    }
  }

  // The file name is generated here; nothing from the request reaches the path.
  StoredVoice v{"voice-" + randomHex(12), userId, name, mimeType, durationSec, std::int64_t(audio.size())};
  const std::string fileName = v.id + "." + *ext;
  const fs::path partial = folder_ / (fileName + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
    if (!out) {
      std::error_code ec;
      fs::remove(partial, ec);
      r.status = 507;
      r.error = "The server could not store the voice clip.";
      return r;
    }
  }
  fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::rename(partial, folder_ / fileName);

  auto guard = db_.lock();
  Statement(db_,
            "INSERT INTO voices(id, user_id, name, mime_type, duration_sec, file_name, size_bytes, created_at)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .bind(1, v.id)
      .bind(2, userId)
      .bind(3, name)
      .bind(4, mimeType)
      .bind(5, durationSec)
      .bind(6, fileName)
      .bind(7, v.sizeBytes)
      .bind(8, nowMs)
      .run();
  r.voice = std::move(v);
  return r;
}

std::optional<StoredVoice> VoiceStore::find(std::int64_t userId, const std::string& voiceId) {
  auto guard = db_.lock();
  Statement q(db_,
              "SELECT id, name, mime_type, duration_sec, size_bytes FROM voices WHERE id = ?1 AND user_id = ?2");
  q.bind(1, voiceId).bind(2, userId);
  if (!q.step()) return std::nullopt;
  return StoredVoice{q.columnText(0), userId, q.columnText(1), q.columnText(2), q.columnDouble(3), q.columnInt(4)};
}

}  // namespace brivana::server
