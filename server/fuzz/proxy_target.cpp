// The fal proxy's target URL check, with fal's default hosts and with a loopback origin: whatever the
// text, an accepted target is an allowed origin and a path, and nothing it holds could end the
// request line or a header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config.h"
#include "proxy_target.h"

namespace {

bool plain(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivana::server;
  const std::string url(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> lists[] = {ServerConfig().falProxyHosts, {"fal.ai", "http://127.0.0.1:9000"}};
  for (const auto& allowed : lists) {
    const auto check = checkProxyTarget(url, allowed);
    if (!check.target) {
      if ((check.status != 400 && check.status != 403) || check.error.empty()) std::abort();
      continue;
    }
    const auto& t = *check.target;
    if (!plain(t.origin) || !plain(t.target) || t.target.empty() || t.target.front() != '/' ||
        t.origin.find('@') != std::string::npos || t.target.find('#') != std::string::npos)
      std::abort();
    // The origin it gives is itself allowed: checking it again accepts it unchanged.
    const auto again = checkProxyTarget(t.origin, allowed);
    if (!again.target || again.target->origin != t.origin) std::abort();
  }
  falProxyHostEntryValid(url);
  return 0;
}
