#include "backups.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace brivana::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "brivana-";
constexpr const char* kSuffix = ".sqlite3";

std::string dayOf(std::int64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

bool isBackupName(const std::string& name) {
  const std::string prefix = kPrefix, suffix = kSuffix;
  return name.size() == prefix.size() + 10 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

DailyBackups::DailyBackups(Database& db, fs::path folder, std::size_t keep, Clock clock)
    : db_(db), folder_(std::move(folder)), keep_(keep), clock_(std::move(clock)) {}

DailyBackups::~DailyBackups() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DailyBackups::start() {
  if (keep_ == 0 || thread_.joinable()) return;
  thread_ = std::thread([this] {
    std::unique_lock guard(mutex_);
    while (!stopping_) {
      guard.unlock();
      try {
        runOnce();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "brivana-server: warning: %s\n", e.what());
      }
      guard.lock();
      wake_.wait_for(guard, std::chrono::hours(1), [this] { return stopping_; });
    }
  });
}

std::optional<fs::path> DailyBackups::runOnce() {
  if (keep_ == 0) return std::nullopt;
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path today = folder_ / (kPrefix + dayOf(clock_()) + kSuffix);
  std::optional<fs::path> written;
  if (!fs::exists(today)) {
    const fs::path partial = today.string() + ".part";
    db_.backupTo(partial);
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::rename(partial, today);
    written = today;
  }
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.is_regular_file() && isBackupName(entry.path().filename().string())) copies.push_back(entry.path());
  std::sort(copies.begin(), copies.end());  // the names sort by day
  for (std::size_t i = 0; i + keep_ < copies.size(); ++i) fs::remove(copies[i]);
  return written;
}

}  // namespace brivana::server
