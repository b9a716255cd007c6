#include "db.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backups.h"

namespace brivana::server {

namespace fs = std::filesystem;

namespace {

// "BRIV": marks a database this server wrote.
constexpr std::int64_t kApplicationId = 0x42524956;

// The tables this server made before it marked its files, exactly as it made them: an unmarked file
// is taken for one of its own only when its schema is this one.
constexpr const char* kUnmarkedSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " email TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token_hash BLOB PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, created_at);"
    "CREATE TABLE IF NOT EXISTS voices ("
    " id TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " mime_type TEXT NOT NULL,"
    " duration_sec REAL NOT NULL,"
    " file_name TEXT NOT NULL,"
    " size_bytes INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS voices_by_user ON voices(user_id);";

// The rows of a fixed query, one text per row (columns joined by "|"); throws with SQLite's reason.
std::vector<std::string> rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw DbError(sqlite3_errmsg(db));
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
    }
    out.push_back(std::move(row));
  }
  const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (!error.empty()) throw DbError(error);
  return out;
}

std::string firstText(sqlite3* db, const char* sql) {
  const auto all = rows(db, sql);
  return all.empty() ? "" : all.front();
}

std::vector<std::string> schemaOf(sqlite3* db) {
  return rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// A connection that never writes: the file, and a "-wal" left beside it, are read as they are and
// nothing is checkpointed.
struct ReadOnlyDb {
  explicit ReadOnlyDb(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~ReadOnlyDb() { sqlite3_close(db); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  sqlite3* db = nullptr;
  std::string error;
};

bool unmarkedButOurs(sqlite3* db) {
  sqlite3* reference = nullptr;
  sqlite3_open(":memory:", &reference);
  const bool same = sqlite3_exec(reference, kUnmarkedSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                    schemaOf(reference) == schemaOf(db);
  sqlite3_close(reference);
  return same;
}

// Why the open file is not a usable database of this server, if it is not.
std::optional<std::string> problemOf(sqlite3* db) {
  std::string check;
  try {
    check = firstText(db, "PRAGMA quick_check(1)");
  } catch (const DbError& e) {
    return std::string("cannot be read (") + e.what() + ")";
  }
  if (check != "ok") return "is damaged (" + check + ")";
  const bool empty = firstText(db, "SELECT count(*) FROM sqlite_master") == "0";
  const std::int64_t id = std::stoll(firstText(db, "PRAGMA application_id"));
  if (!empty && id != kApplicationId && !(id == 0 && unmarkedButOurs(db)))
    return "was not written by brivana-server: its tables are another program's. Point --data at another folder";
  return std::nullopt;
}

std::string refusal(const fs::path& file, const std::string& problem) {
  return "the database " + file.string() + " " + problem + "." + restoreAdvice(file);
}

}  // namespace

std::optional<std::string> databaseFileProblem(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) == 0 && !ec)
    // SQLite would take it for a new database and this server would start with no accounts.
    return "is empty (0 bytes): its accounts are gone";
  ReadOnlyDb ro(file);
  if (!ro.db) return "cannot be opened (" + ro.error + ")";
  return problemOf(ro.db);
}

std::optional<std::int64_t> accountsIn(const fs::path& file) {
  if (databaseFileProblem(file)) return std::nullopt;
  ReadOnlyDb ro(file);
  try {
    if (firstText(ro.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'users'") == "0") return 0;
    return std::stoll(firstText(ro.db, "SELECT count(*) FROM users"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Database::Database(const fs::path& file) {
  const bool inMemory = file == ":memory:";
  std::error_code ec;
  if (!inMemory && fs::exists(file, ec))
    if (auto problem = databaseFileProblem(file)) throw DbError(refusal(file, *problem));
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open the database " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 2000);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 1 << 20);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA foreign_keys=ON");
  exec("PRAGMA secure_delete=ON");
  exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
}

void Database::backupTo(const fs::path& target) {
  sqlite3* copy = nullptr;
  fs::remove(target);
  if (sqlite3_open_v2(target.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string message = copy ? sqlite3_errmsg(copy) : "out of memory";
    sqlite3_close(copy);
    throw DbError("cannot write the backup " + target.string() + ": " + message);
  }
  std::string error;
  {
    auto guard = lock();
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    if (!backup) {
      error = sqlite3_errmsg(copy);
    } else {
      const int rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
    }
  }
  // A copy stands alone: no journal of its own to be lost or mistaken for another's.
  if (error.empty() && sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    error = sqlite3_errmsg(copy);
  if (error.empty()) {
    try {
      if (firstText(copy, "PRAGMA quick_check(1)") != "ok") error = "the copy does not pass the quick check";
    } catch (const DbError& e) {
      error = e.what();
    }
  }
  sqlite3_close(copy);
  if (!error.empty()) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw DbError("cannot write the backup " + target.string() + ": " + error);
  }
}

void copyDatabaseFile(const fs::path& from, const fs::path& to) {
  ReadOnlyDb source(from);
  if (!source.db) throw DbError("cannot open " + from.string() + ": " + source.error);
  sqlite3_stmt* stmt = nullptr;
  std::string error;
  if (sqlite3_prepare_v2(source.db, "VACUUM INTO ?1", -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(source.db);
  } else {
    sqlite3_bind_text(stmt, 1, to.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) error = sqlite3_errmsg(source.db);
    sqlite3_finalize(stmt);
  }
  std::error_code ec;
  if (error.empty()) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (error.empty() && (ec || !syncToDisk(to))) error = "it cannot be written to disk";
  if (!error.empty()) {
    fs::remove(to, ec);
    throw DbError("cannot copy " + from.string() + " to " + to.string() + ": " + error);
  }
}

bool syncToDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

FileLock::FileLock(const fs::path& file, const std::string& busyMessage) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw DbError("cannot open " + file.string() + ": " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    throw DbError(busyMessage);
  }
}

FileLock::~FileLock() { ::close(fd_); }

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError(message);
  }
}

std::int64_t Database::lastInsertId() { return sqlite3_last_insert_rowid(db_); }

Statement::Statement(Database& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
    throw DbError(sqlite3_errmsg(db.handle()));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  sqlite3_bind_text(stmt_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
  sqlite3_bind_blob(stmt_, index, data, int(size), SQLITE_TRANSIENT);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(sqlite3_errmsg(db_.handle()));
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::columnInt(int column) { return sqlite3_column_int64(stmt_, column); }

double Statement::columnDouble(int column) { return sqlite3_column_double(stmt_, column); }

std::string Statement::columnText(int column) {
  const auto* text = sqlite3_column_text(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

std::vector<unsigned char> Statement::columnBlob(int column) {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

int Statement::changes() { return sqlite3_changes(db_.handle()); }

}  // namespace brivana::server
