#pragma once

#include <memory>

#include "accounts.h"
#include "api.h"
#include "backups.h"
#include "config.h"
#include "db.h"
#include "http_server.h"
#include "voice_store.h"

namespace brivana::server {

// Everything one running server owns, wired together; the data folder is created (owner only) and
// held by this server alone, a missing database with copies beside it stops the start (unless
// `startEmpty`), and the daily database copies start.
struct Backend {
  explicit Backend(ServerConfig config, PasswordCost cost = PasswordCost::interactive());

  ServerConfig config;
  std::unique_ptr<FileLock> dataLock;
  Database db;
  AccountStore accounts;
  VoiceStore voices;
  HttpsClient videoVendor;
  Api api;
  HttpServer http;
  DailyBackups backups;
};

}  // namespace brivana::server
