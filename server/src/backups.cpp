#include "backups.h"

#include <algorithm>
#include <cctype>
#include <cstring>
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

// A path as one word of a shell command line, quoted when it needs to be.
std::string shellWord(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("/._-+=:@,%", c);
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string serverCommand(const fs::path& file, const std::string& options) {
  return "brivana-server --data " + shellWord(file.parent_path().string()) + " " + options;
}

// The newest copy that passes the checks, with its accounts.
std::optional<std::pair<fs::path, std::int64_t>> newestUsableCopy(const fs::path& folder) {
  const auto copies = backupCopies(folder);
  for (auto it = copies.rbegin(); it != copies.rend(); ++it)
    if (const auto accounts = accountsIn(*it)) return std::pair(*it, *accounts);
  return std::nullopt;
}

std::string accountsText(std::int64_t n) { return std::to_string(n) + (n == 1 ? " account" : " accounts"); }

// The two ways on: the command that restores the newest copy, and how to start with no accounts.
std::string restoreChoices(const fs::path& file, const std::pair<fs::path, std::int64_t>& newest,
                           const std::string& beforeStartingEmpty) {
  return "The newest copy is " + newest.first.string() + " (" + accountsText(newest.second) +
         "). To restore it, run: " + serverCommand(file, "--restore " + shellWord(newest.first.string())) +
         " — or, to start with no accounts instead, " + beforeStartingEmpty +
         "run: " + serverCommand(file, "--start-empty") + ".";
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The accounts in the live database.
std::int64_t accountsOf(Database& db) {
  auto guard = db.lock();
  Statement table(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'users'");
  if (!table.step() || table.columnInt(0) == 0) return 0;
  Statement count(db, "SELECT count(*) FROM users");
  return count.step() ? count.columnInt(0) : 0;
}

}  // namespace

std::vector<fs::path> backupCopies(const fs::path& folder) {
  std::vector<fs::path> copies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file() && isBackupName(entry.path().filename().string())) copies.push_back(entry.path());
  std::sort(copies.begin(), copies.end());  // the names sort by day
  return copies;
}

std::string restoreAdvice(const fs::path& file) {
  const fs::path folder = Database::backupFolderOf(file);
  const auto newest = newestUsableCopy(folder);
  if (!newest)
    return " There is no usable copy of it in " + folder.string() + ". To start with no accounts, move " + file.string() +
           " away. The file itself was left as it is.";
  return " " + restoreChoices(file, *newest, "move " + file.string() + " away and ") + " The file itself was left as it is.";
}

void refuseMissingDatabase(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec) || ec) return;
  const fs::path folder = Database::backupFolderOf(file);
  if (backupCopies(folder).empty()) return;
  const std::string missing = "the database " + file.string() + " is missing, but " + folder.string() + " holds copies of it";
  if (const auto newest = newestUsableCopy(folder)) throw DbError(missing + ". " + restoreChoices(file, *newest, ""));
  throw DbError(missing + ", none of which can be read. To start with no accounts on purpose, run: " +
                serverCommand(file, "--start-empty") + ".");
}

std::unique_ptr<FileLock> lockDataFolder(const fs::path& dataDir) {
  return std::make_unique<FileLock>(dataDir / "server.lock",
                                    "another brivana-server is using the data folder " + dataDir.string() + "; stop it first.");
}

Restored restoreDatabase(const fs::path& file, const fs::path& copy) {
  const std::string unchanged = " Nothing was changed.";
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) throw DbError("the copy " + copy.string() + " is not a file." + unchanged);
  if (const auto problem = databaseFileProblem(copy))
    throw DbError("the copy " + copy.string() + " " + *problem + ", so it cannot be restored." + unchanged);
  const fs::path dataDir = file.parent_path();
  fs::create_directories(dataDir);
  fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::replace);
  const auto lock = lockDataFolder(dataDir);

  const fs::path staged = file.string() + ".restoring";
  fs::remove(staged);
  copyDatabaseFile(copy, staged);
  if (const auto problem = databaseFileProblem(staged)) {
    fs::remove(staged, ec);
    throw DbError("the copy of " + copy.string() + " " + *problem + "." + unchanged);
  }

  // A journal left beside the old file must never meet the new one: it would be replayed into it.
  Restored restored;
  const std::string aside = file.string() + ".replaced-" + utcStamp();
  for (const char* suffix : {"-wal", "-shm", ""}) {
    const fs::path from = file.string() + suffix;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, aside + suffix);
    if (*suffix == '\0') restored.setAside = aside;
  }
  fs::rename(staged, file);
  syncToDisk(dataDir);
  const auto accounts = accountsIn(file);
  if (!accounts)
    throw DbError("the restored database " + file.string() + " does not pass the checks" +
                  (restored.setAside ? "; the file it replaced is " + restored.setAside->string() : std::string()));
  restored.accounts = *accounts;
  return restored;
}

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
  const auto copies = backupCopies(folder_);
  if (copies.size() <= keep_) return written;
  std::optional<fs::path> lastWithMore;
  const std::int64_t accounts = accountsOf(db_);
  for (auto it = copies.rbegin(); it != copies.rend() && !lastWithMore; ++it)
    if (const auto n = accountsIn(*it); n && *n > accounts) lastWithMore = *it;
  for (std::size_t i = 0; i + keep_ < copies.size(); ++i)
    if (copies[i] != lastWithMore) fs::remove(copies[i]);
  return written;
}

}  // namespace brivana::server
