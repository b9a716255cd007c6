#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brivana::server {

inline constexpr const char* kServerVersion = "0.1.0";
inline constexpr std::uint16_t kDefaultPort = 8787;

// Vendor names as they appear in the provider flags; a configured key turns the flag on.
inline const std::vector<std::string>& vendorNames() {
  static const std::vector<std::string> names = {"decart", "openai",     "gemini", "cartesia",
                                                 "elevenlabs", "fal", "simli",  "seedVc"};
  return names;
}

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  std::filesystem::path dataDir;
  std::optional<std::filesystem::path> configFile;

  // Exact origins, or "scheme://host:*" for any port (including none).
  std::vector<std::string> allowedOrigins = {"brivana://studio", "http://127.0.0.1:*",
                                             "http://localhost:*", "http://[::1]:*"};
  std::map<std::string, std::string> vendorKeys;  // never logged
  std::string gpuWorkerUrl;
  std::string falLiveModel;
  // Unset means: open while bound to loopback, closed otherwise.
  std::optional<bool> openSignUp;

  std::size_t maxConnections = 512;
  std::size_t workerThreads = 4;
  bool logRequests = true;  // method, path and status only
  std::chrono::milliseconds headerTimeout{15000};  // also the keep-alive idle limit
  // Per signalling socket: a join, an offer or answer and a few dozen candidates fit the burst many times over.
  double wsMessagesPerSecond = 50;
  double wsMessageBurst = 200;

  bool vendorEnabled(const std::string& vendor) const;
  bool signUpOpen() const;
  bool originAllowed(const std::string& origin) const;
};

bool isLoopbackHost(const std::string& host);

// "$XDG_DATA_HOME/app.brivana.studio/server", else "~/.local/share/app.brivana.studio/server".
std::filesystem::path defaultDataDir();

struct ConfigResult {
  std::optional<ServerConfig> config;
  std::string error;       // set when the command line or the file is unusable
  bool showHelp = false;
};

// Command-line options win over the config file; the file defaults to "<data>/config.json" when present.
ConfigResult loadConfig(const std::vector<std::string>& args);

// Lays the keys of a JSON config text over `config`; returns an error text, or "" on success.
std::string applyConfigText(ServerConfig& config, const std::string& text);

std::string usageText();

}  // namespace brivana::server
