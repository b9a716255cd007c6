#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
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
  // tables is refused with a DbError that names it and says how to restore it; it is never rewritten.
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

  // Where the daily copies of a database file are kept.
  static std::filesystem::path backupFolderOf(const std::filesystem::path& file) {
    return file.parent_path() / "backups";
  }

 private:
  void refuseUnusable(const std::filesystem::path& file);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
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
