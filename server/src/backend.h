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

// Everything one running server owns, wired together; the data folder is created (owner only), and
// the daily database copies start.
struct Backend {
  explicit Backend(ServerConfig config, PasswordCost cost = PasswordCost::interactive());

  ServerConfig config;
  Database db;
  AccountStore accounts;
  VoiceStore voices;
  HttpsClient videoVendor;
  Api api;
  HttpServer http;
  DailyBackups backups;
};

}  // namespace brivana::server
