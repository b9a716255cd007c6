#include "backend.h"

#include <chrono>
#include <filesystem>

namespace brivana::server {

namespace {

std::int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const std::filesystem::path& preparedDataDir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  return dir;
}

std::filesystem::path startableDatabase(std::filesystem::path file, bool startEmpty) {
  if (!startEmpty) refuseMissingDatabase(file);
  return file;
}

}  // namespace

Backend::Backend(ServerConfig c, PasswordCost cost)
    : config(std::move(c)),
      dataLock(lockDataFolder(preparedDataDir(config.dataDir))),
      db(startableDatabase(Database::fileIn(config.dataDir), config.startEmpty)),
      accounts(db, cost, serverKeyIn(config.dataDir / "server.key")),
      voices(db, config.dataDir / "voices"),
      api(config, accounts, voices, SpeechEngine::instance(), wallClockMs),
      http(config, api),
      backups(db, Database::backupFolderOf(Database::fileIn(config.dataDir)), config.backupsKept, wallClockMs) {
  api.setVideoVendor(&videoVendor);
  backups.start();
}

}  // namespace brivana::server
