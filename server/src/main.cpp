#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "backend.h"

using namespace brivana::server;

int main(int argc, char** argv) {
  const auto loaded = loadConfig(std::vector<std::string>(argv + 1, argv + argc));
  if (loaded.showHelp) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (!loaded.config) {
    std::fprintf(stderr, "brivana-server: %s\n%s", loaded.error.c_str(), usageText().c_str());
    return 2;
  }
  const ServerConfig& config = *loaded.config;

  if (loaded.restoreCopy) {
    const auto file = Database::fileIn(config.dataDir);
    try {
      const auto restored = restoreDatabase(file, *loaded.restoreCopy);
      std::fprintf(stderr, "brivana-server: restored %s from %s (%lld accounts)%s. Start the server as usual.\n",
                   file.c_str(), loaded.restoreCopy->c_str(), static_cast<long long>(restored.accounts),
                   restored.setAside ? ("; the file it replaced is now " + restored.setAside->string()).c_str() : "");
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brivana-server: %s\n", e.what());
      return 1;
    }
  }

  if (config.configFile && (!config.vendorKeys.empty() || !config.gpuWorkerToken.empty())) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto perms = fs::status(*config.configFile, ec).permissions();
    if (!ec && (perms & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none)
      std::fprintf(stderr, "brivana-server: warning: %s holds keys and is readable by other users\n",
                   config.configFile->c_str());
  }

  try {
    Backend backend(config);
    const auto port = backend.http.listen();
    backend.http.stopOnSignals();
    std::fprintf(stderr, "brivana-server %s listening on http://%s:%u (data in %s)\n", kServerVersion,
                 config.host.c_str(), unsigned(port), config.dataDir.c_str());
    if (!SpeechEngine::instance().available())
      std::fprintf(stderr, "brivana-server: warning: espeak-ng could not start; speech endpoints will answer 503\n");
    if (config.signUpOpen() && !isLoopbackHost(config.host))
      std::fprintf(stderr, "brivana-server: warning: open sign-up on a non-loopback address\n");
    backend.http.run();
    std::fprintf(stderr, "brivana-server stopped\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivana-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
