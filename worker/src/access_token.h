#pragma once

#include <filesystem>
#include <string>

namespace brivana::worker {

// "$XDG_DATA_HOME/app.brivana.studio/worker/token", else under "~/.local/share".
std::filesystem::path defaultTokenFile();

struct AccessToken {
  std::string token;  // empty when the file is unusable
  std::string error;  // why, for the operator
};

// The worker's access token from its file: readable by its owner only, 16 to 256 characters of
// letters, digits and "-._~" (none of which a URL escapes), surrounding white space ignored.
AccessToken readTokenFile(const std::filesystem::path& file);

}  // namespace brivana::worker
