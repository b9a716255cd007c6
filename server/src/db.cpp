#include "db.h"

#include <sqlite3.h>

namespace brivana::server {

namespace {

// "BRIV": marks a database this server wrote.
constexpr std::int64_t kApplicationId = 0x42524956;

std::string restoreAdvice(const std::filesystem::path& file) {
  return " To restore it, copy the newest file from " + Database::backupFolderOf(file).string() + " over " +
         file.string() + ", or move " + file.string() +
         " away to start with no accounts. The file itself was left as it is.";
}

// The first row of a fixed query, as text; throws with SQLite's reason.
std::string firstText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw DbError(sqlite3_errmsg(db));
  std::string out;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  const std::string error = rc == SQLITE_ROW || rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (!error.empty()) throw DbError(error);
  return out;
}

}  // namespace

Database::Database(const std::filesystem::path& file) {
  const bool inMemory = file == ":memory:";
  std::error_code ec;
  if (!inMemory && std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec)
    // SQLite would take it for a new database and this server would start with no accounts.
    throw DbError("the database " + file.string() + " is empty (0 bytes): its accounts are gone." + restoreAdvice(file));
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open the database " + file.string() + ": " + message);
  }
  try {
    if (!inMemory) refuseUnusable(file);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
  sqlite3_busy_timeout(db_, 2000);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 1 << 20);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA foreign_keys=ON");
  exec("PRAGMA secure_delete=ON");
  exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
}

void Database::refuseUnusable(const std::filesystem::path& file) {
  std::string check;
  try {
    check = firstText(db_, "PRAGMA quick_check(1)");
  } catch (const DbError& e) {
    throw DbError("the database " + file.string() + " cannot be read (" + e.what() + ")." + restoreAdvice(file));
  }
  if (check != "ok")
    throw DbError("the database " + file.string() + " is damaged (" + check + ")." + restoreAdvice(file));
  const bool empty = firstText(db_, "SELECT count(*) FROM sqlite_master") == "0";
  const std::int64_t id = std::stoll(firstText(db_, "PRAGMA application_id"));
  // Files from before the mark was set are recognised by their accounts table.
  const bool ours = id == kApplicationId ||
                    (id == 0 && firstText(db_, "SELECT count(*) FROM pragma_table_info('users')"
                                               " WHERE name IN ('id', 'email', 'password_hash')") == "3");
  if (!empty && !ours)
    throw DbError("the database " + file.string() +
                  " was not written by brivana-server: its tables are another program's. Point --data at another "
                  "folder." + restoreAdvice(file));
}

void Database::backupTo(const std::filesystem::path& target) {
  sqlite3* copy = nullptr;
  std::filesystem::remove(target);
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
    std::filesystem::remove(target, ignored);
    throw DbError("cannot write the backup " + target.string() + ": " + error);
  }
}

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
