// The config file's text laid over the defaults, and the Host and Origin checks of every request
// (with the default names and with the file's).
#include <cstdint>
#include <string>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brivana::server::ServerConfig;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ServerConfig defaults;
  ServerConfig fromFile;
  brivana::server::applyConfigText(fromFile, text);
  for (const ServerConfig* config : {&defaults, static_cast<const ServerConfig*>(&fromFile)}) {
    config->hostAllowed(text);
    config->originAllowed(text);
    config->signUpOpen();
  }
  return 0;
}
