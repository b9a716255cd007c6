#include "access_token.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brivana::worker {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinLength = 16, kMaxLength = 256;

bool urlSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

fs::path defaultTokenFile() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".local" / "share";
  else
    base = fs::temp_directory_path();
  return base / "app.brivana.studio" / "worker" / "token";
}

AccessToken readTokenFile(const fs::path& file) {
  const std::string where = "the token file " + file.string();
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status))
    return {"", where +
                    " does not exist: put a long random token in it (for example `openssl rand "
                    "-hex 32`), readable by you only (chmod 600), and give the studio's backend "
                    "the same as \"gpuWorkerToken\""};
  if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    return {"", where + " may be read by other users: chmod 600 it"};
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return {"", where + " cannot be read"};
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  const std::string token = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (token.size() < kMinLength || token.size() > kMaxLength)
    return {"", where + " must hold one token of " + std::to_string(kMinLength) + " to " +
                    std::to_string(kMaxLength) + " characters"};
  for (char c : token)
    if (!urlSafe(c))
      return {"", where + " may hold only letters, digits and \"-._~\" in its token"};
  return {token, ""};
}

}  // namespace brivana::worker
