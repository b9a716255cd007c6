#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db.h"

namespace brivana::server {

// A copy of the database a day, "brivana-YYYY-MM-DD.sqlite3" (UTC) in the backup folder, owner-only;
// the newest `keep` are kept, except that the newest copy holding more accounts than the database is
// never dropped: a database started empty by mistake cannot rotate its good copies away. The first
// is made at start, from a file that has just passed the checks.
class DailyBackups {
 public:
  using Clock = std::function<std::int64_t()>;  // wall-clock milliseconds

  DailyBackups(Database& db, std::filesystem::path folder, std::size_t keep, Clock clock);
  ~DailyBackups();
  DailyBackups(const DailyBackups&) = delete;
  DailyBackups& operator=(const DailyBackups&) = delete;

  // Starts a thread that calls `runOnce` now and then every hour until destruction.
  void start();
  // Writes today's copy unless it exists, then drops the oldest beyond `keep`; the path written, if any.
  std::optional<std::filesystem::path> runOnce();

 private:
  Database& db_;
  std::filesystem::path folder_;
  std::size_t keep_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The daily copies in `folder`, oldest first.
std::vector<std::filesystem::path> backupCopies(const std::filesystem::path& folder);

// What every refusal to open `file` ends with: its newest copy and the command that restores it, or
// how to start with no accounts instead.
std::string restoreAdvice(const std::filesystem::path& file);

// Throws DbError when `file` is missing while its backup folder holds copies: starting empty would
// look like lost accounts, and the daily copies would soon be copies of nothing.
void refuseMissingDatabase(const std::filesystem::path& file);

// Held by a running server and by a restore, so a restore never replaces a database in use.
std::unique_ptr<FileLock> lockDataFolder(const std::filesystem::path& dataDir);

struct Restored {
  std::optional<std::filesystem::path> setAside;  // where the file it replaced went, if there was one
  std::int64_t accounts = 0;
};
// Puts `copy` in place of `file`: the copy must pass the checks a start makes; a consistent copy of it
// is written beside `file`, the current file and its "-wal" and "-shm" are moved aside together, the
// new file is renamed into place and checked again. Throws DbError, having changed nothing, when the
// copy is unusable.
Restored restoreDatabase(const std::filesystem::path& file, const std::filesystem::path& copy);

}  // namespace brivana::server
