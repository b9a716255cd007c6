#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vendor_calls.h"

namespace brivana::server {

inline constexpr const char* kServerVersion = "0.1.0";
inline constexpr std::uint16_t kDefaultPort = 8787;

// Vendor names as they appear in the provider flags (the studio's list); a configured key turns
// the flag on.
const std::vector<std::string>& vendorNames();

// Two, or one on a single-core machine.
std::size_t defaultIoThreads();

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  std::filesystem::path dataDir;
  std::optional<std::filesystem::path> configFile;

  // Exact origins, or "scheme://host:*" for any port (including none).
  std::vector<std::string> allowedOrigins = {"brivana://studio", "http://127.0.0.1:*",
                                             "http://localhost:*", "http://[::1]:*"};
  std::map<std::string, std::string> vendorKeys;  // never logged
  // Where each vendor's API answers; tests point one at a loopback fake. fal has two: "fal" runs its
  // models, "falRest" mints its realtime tokens.
  std::map<std::string, std::string> vendorBaseUrls = documentedVendorBaseUrls();
  // Where the fal proxy may forward the studio's fal calls. A domain allows https on the default port
  // to that name and every name below it (so "fal.run" also allows fal's live-video bridge,
  // wma.fal.run); an origin ("http://127.0.0.1:9000") allows exactly itself.
  std::vector<std::string> falProxyHosts = {"fal.ai", "fal.run", "fal.media"};
  // The Simli face an avatar session shows when the studio names none (one of Simli's stock faces).
  std::string simliFaceId = "tmp9i8bbq7c";
  std::string gpuWorkerUrl;
  // Handed out with the worker's address: the worker answers only requests that carry it. Never logged.
  std::string gpuWorkerToken;
  std::string falLiveModel;
  // The video vendor's endpoint base: talking videos are POSTed to <base>/<model id>.
  std::string videoVendorUrl = "https://fal.run";
  // Unset means: open while bound to loopback, closed otherwise.
  std::optional<bool> openSignUp;

  // Names a request's Host header may carry (any port); the bound address is always one of them.
  // Checking it keeps a page on a rebound DNS name from reaching the server as a "same-origin" site.
  std::vector<std::string> allowedHosts = {"127.0.0.1", "localhost", "[::1]"};

  std::size_t maxConnections = 512;
  // One address (an IPv6 /64) cannot take every slot; a WebSocket that has not joined a room is
  // closed after `joinTimeout`, and few may wait at once.
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t maxUnjoinedSocketsPerAddress = 8;
  std::chrono::milliseconds joinTimeout{10000};
  // Threads running every socket and the signalling rooms; a message costs them microseconds, so a few suffice.
  std::size_t ioThreads = defaultIoThreads();
  std::size_t workerThreads = 4;
  // Argon2id runs apart from the other work: each hash takes tens of milliseconds and 64 MiB.
  std::size_t passwordThreads = 2;
  std::size_t passwordQueue = 32;  // sign-ins waiting beyond the running ones; more answer 503
  // Requests that call a vendor run apart too: a vendor that hangs holds these threads, not the others.
  std::size_t vendorThreads = 16;
  std::size_t vendorQueue = 64;  // waiting beyond the running ones; more answer 503
  // Room joins per client address (an IPv6 /64): a burst, then this many a minute.
  std::size_t roomJoinBurst = 30;
  std::size_t roomJoinsPerMinute = 10;
  // Spoken text: characters in, seconds of audio out.
  std::size_t speechMaxChars = 1000;
  double speechMaxSeconds = 90;
  std::size_t backupsKept = 7;  // daily copies of the database in <data>/backups; 0 turns them off
  // A missing database with copies in <data>/backups stops the start unless this is set (--start-empty).
  bool startEmpty = false;
  bool logRequests = true;  // method, path and status only
  std::chrono::milliseconds headerTimeout{10000};  // also the keep-alive idle limit
  // A signalling socket quiet for half of this is pinged, and dropped when the ping gets no answer in the other
  // half: that exposes half-open sockets.
  std::chrono::milliseconds wsIdleTimeout{40000};
  // Per signalling socket: a join, an offer or answer and a few dozen candidates fit the burst many times over.
  double wsMessagesPerSecond = 50;
  double wsMessageBurst = 200;

  bool vendorEnabled(const std::string& vendor) const;
  std::string vendorKey(const std::string& vendor) const;
  std::string vendorBaseUrl(const std::string& vendor) const;
  bool signUpOpen() const;
  bool originAllowed(const std::string& origin) const;
  // `host` is a Host header value: a name or address with an optional port.
  bool hostAllowed(std::string_view host) const;
};

bool isLoopbackHost(const std::string& host);

// "$XDG_DATA_HOME/app.brivana.studio/server", else "~/.local/share/app.brivana.studio/server".
std::filesystem::path defaultDataDir();

struct ConfigResult {
  std::optional<ServerConfig> config;
  std::string error;       // set when the command line or the file is unusable
  bool showHelp = false;
  // --restore COPY: put that copy in place of the database in the data folder, then end.
  std::optional<std::filesystem::path> restoreCopy;
};

// Command-line options win over the config file; the file defaults to "<data>/config.json" when present.
ConfigResult loadConfig(const std::vector<std::string>& args);

// Lays the keys of a JSON config text over `config`; returns an error text, or "" on success.
std::string applyConfigText(ServerConfig& config, const std::string& text);

std::string usageText();

}  // namespace brivana::server
