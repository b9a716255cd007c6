#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "db.h"

namespace brivana::server {

// A copy of the database a day, "brivana-YYYY-MM-DD.sqlite3" (UTC) in the backup folder, owner-only;
// the newest `keep` are kept. The first is made at start, from a file that has just passed the checks.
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

}  // namespace brivana::server
