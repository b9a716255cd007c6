#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brivana::server {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One SQLite connection shared by the worker threads; every use holds `lock()`.
// Values only ever reach SQL through bound parameters.
class Database {
 public:
  // ":memory:" works too. A file that is empty, fails SQLite's quick check or holds another program's
  // tables is refused with a DbError that names it and says how to restore it; the checks read it
  // without writing, so it (and a journal left beside it) stays as it is.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  sqlite3* handle() { return db_; }
  void exec(const char* sql);  // fixed statements only (schema)
  std::int64_t lastInsertId();
  // A consistent copy through SQLite's online backup, written to `target` (replaced if present).
  void backupTo(const std::filesystem::path& target);

  // The database file in a data folder.
  static std::filesystem::path fileIn(const std::filesystem::path& dataDir) { return dataDir / "brivana.sqlite3"; }
  // Where the daily copies of a database file are kept.
  static std::filesystem::path backupFolderOf(const std::filesystem::path& file) {
    return file.parent_path() / "backups";
  }

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// Why a file is not a usable database of this server ("is damaged (…)", "cannot be read (…)", …), read
// through a read-only connection that leaves the file and its "-wal" as they are; none when it is one.
std::optional<std::string> databaseFileProblem(const std::filesystem::path& file);
// The accounts in a database file of this server, read without writing; none when it cannot be read.
std::optional<std::int64_t> accountsIn(const std::filesystem::path& file);

// A consistent, compact copy of the database in `from` (with what a "-wal" beside it holds), written
// to `to` owner-only and synced to disk, through SQLite's VACUUM INTO on a read-only connection.
void copyDatabaseFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes a file or folder to disk; false when it cannot.
bool syncToDisk(const std::filesystem::path& path);

// An advisory lock on a file, held for the object's life: one process at a time works on a data folder.
class FileLock {
 public:
  // Throws DbError with `busyMessage` when another process holds it.
  FileLock(const std::filesystem::path& file, const std::string& busyMessage);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bindBlob(int index, const void* data, std::size_t size);

  bool step();  // true while a row is available
  void run();   // step to completion
  std::int64_t columnInt(int column);
  double columnDouble(int column);
  std::string columnText(int column);
  std::vector<unsigned char> columnBlob(int column);
  int changes();

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace brivana::server
