#pragma once
// Where the fal proxy may send a studio's request: the target URL the fal client names is parsed
// strictly and checked against an allow-list, so the proxy, which adds the server's fal key, reaches
// fal's own hosts and nothing else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivana::server {

struct ProxyTarget {
  std::string origin;  // "https://queue.fal.run" or, for an origin entry, with its port
  std::string target;  // path and query, starting with "/"; the fragment is dropped
};

struct ProxyTargetCheck {
  std::optional<ProxyTarget> target;  // none: refused with `status` and `error`
  int status = 0;
  std::string error;
};

// An allow-list entry is a domain ("fal.ai": https on port 443 to that name or any name below it)
// or an origin ("http://127.0.0.1:9000": exactly that scheme, host and port). The URL must be plain
// ASCII without spaces, user name, backslash or percent-encoded host; a host that is an IP address
// is allowed only by an origin entry that names it.
ProxyTargetCheck checkProxyTarget(std::string_view url, const std::vector<std::string>& allowed);

// Whether a configuration entry is a domain or an origin of the form above.
bool falProxyHostEntryValid(std::string_view entry);

}  // namespace brivana::server
