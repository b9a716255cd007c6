#include "proxy_target.h"

#include <algorithm>
#include <cstdint>

namespace brivana::server {

namespace {

constexpr std::size_t kMaxUrlBytes = 8192;

struct Authority {
  bool tls = false;
  std::string host;  // lower case
  std::string port;  // "" when the URL names none
  std::string rest;  // after the authority: "", "/…", "?…" or "#…"
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

bool hostNameValid(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos)
    return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// Digits and dots only: what resolvers read as an IPv4 address (also "2130706433").
bool looksNumeric(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool portValid(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::optional<Authority> parseAuthority(std::string_view url) {
  if (url.size() > kMaxUrlBytes) return std::nullopt;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  Authority a;
  const std::string scheme = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  if (scheme.rfind("https://", 0) == 0) {
    a.tls = true;
    url.remove_prefix(8);
  } else if (scheme.rfind("http://", 0) == 0) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto end = std::min(url.find_first_of("/?#"), url.size());
  const std::string_view authority = url.substr(0, end);
  a.rest = std::string(url.substr(end));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user names hide the real host
  const auto colon = authority.find(':');
  a.host = lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    a.port = std::string(authority.substr(colon + 1));
    if (!portValid(a.port)) return std::nullopt;
  }
  if (!hostNameValid(a.host)) return std::nullopt;
  return a;
}

std::string effectivePort(const Authority& a) { return a.port.empty() ? (a.tls ? "443" : "80") : a.port; }

bool matches(const Authority& url, const std::string& entry) {
  if (entry.find("://") != std::string::npos) {
    const auto origin = parseAuthority(entry);
    return origin && origin->rest.empty() && origin->tls == url.tls && origin->host == url.host &&
           effectivePort(*origin) == effectivePort(url);
  }
  const std::string domain = lower(entry);
  if (!url.tls || effectivePort(url) != "443" || looksNumeric(url.host)) return false;
  return url.host == domain ||
         (url.host.size() > domain.size() + 1 && url.host.compare(url.host.size() - domain.size(), domain.size(), domain) == 0 &&
          url.host[url.host.size() - domain.size() - 1] == '.');
}

}  // namespace

bool falProxyHostEntryValid(std::string_view entry) {
  if (entry.find("://") != std::string_view::npos) {
    const auto origin = parseAuthority(entry);
    return origin && origin->rest.empty();
  }
  const std::string domain = lower(entry);
  return hostNameValid(domain) && domain.find('.') != std::string::npos && !looksNumeric(domain);
}

ProxyTargetCheck checkProxyTarget(std::string_view url, const std::vector<std::string>& allowed) {
  ProxyTargetCheck check;
  if (url.empty()) {
    check.status = 400;
    check.error = "The fal proxy needs the x-fal-target-url header.";
    return check;
  }
  const auto parsed = parseAuthority(url);
  if (!parsed) {
    check.status = 400;
    check.error = "The x-fal-target-url header is not a plain http(s) URL.";
    return check;
  }
  if (std::none_of(allowed.begin(), allowed.end(), [&](const std::string& entry) { return matches(*parsed, entry); })) {
    check.status = 403;
    check.error = "The fal proxy only forwards to fal's own hosts over https.";
    return check;
  }
  std::string target = parsed->rest.substr(0, parsed->rest.find('#'));
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  ProxyTarget out;
  out.origin = (parsed->tls ? "https://" : "http://") + parsed->host + (parsed->port.empty() ? "" : ":" + parsed->port);
  out.target = std::move(target);
  check.target = std::move(out);
  return check;
}

}  // namespace brivana::server
