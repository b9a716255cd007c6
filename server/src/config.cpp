#include "config.h"

#include "backend/provider_flags.h"
#include "listener.h"
#include "proxy_target.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

namespace brivana::server {

namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;

bool readSmallFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return out.size() <= kMaxConfigBytes;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

}  // namespace

std::size_t defaultIoThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2); }

const std::vector<std::string>& vendorNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& f : brivana::backend::providerFlagFields())
      if (f.byVendorKey) out.emplace_back(f.name);
    return out;
  }();
  return names;
}

bool ServerConfig::vendorEnabled(const std::string& vendor) const {
  auto it = vendorKeys.find(vendor);
  return it != vendorKeys.end() && !it->second.empty();
}

std::string ServerConfig::vendorKey(const std::string& vendor) const {
  auto it = vendorKeys.find(vendor);
  return it == vendorKeys.end() ? "" : it->second;
}

std::string ServerConfig::vendorBaseUrl(const std::string& vendor) const {
  auto it = vendorBaseUrls.find(vendor);
  return it == vendorBaseUrls.end() ? "" : it->second;
}

bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool ServerConfig::signUpOpen() const { return openSignUp.value_or(isLoopbackHost(host)); }

bool ServerConfig::originAllowed(const std::string& origin) const {
  return originListed(allowedOrigins, origin);
}

bool ServerConfig::hostAllowed(std::string_view value) const {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const std::string text = lowerAscii(value);
  std::string name, port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    name = text.substr(0, close + 1);
    port = text.substr(close + 1);
  } else {
    const auto colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
    name = text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon);
  }
  std::uint16_t number = 0;
  if (name.empty() || name == "[]" || (!port.empty() && (port[0] != ':' || !parsePort(port.substr(1), number))))
    return false;
  for (const auto& allowed : allowedHosts)
    if (allowed == "*" || lowerAscii(allowed) == name) return true;
  // The address the server is bound to, unless it is a wildcard that stands for every address.
  if (host.empty() || host == "0.0.0.0" || host == "::") return false;
  return lowerAscii(host.find(':') != std::string::npos ? "[" + host + "]" : host) == name;
}

std::filesystem::path defaultDataDir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "app.brivana.studio" / "server";
}

std::string applyConfigText(ServerConfig& config, const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "the config file is not a JSON object";

  auto stringField = [&](const char* key, std::string& out) -> std::string {
    if (!doc.contains(key)) return "";
    if (!doc[key].is_string()) return std::string("\"") + key + "\" must be a string";
    out = doc[key].get<std::string>();
    return "";
  };

  if (auto e = stringField("host", config.host); !e.empty()) return e;
  if (auto e = stringField("gpuWorkerUrl", config.gpuWorkerUrl); !e.empty()) return e;
  if (auto e = stringField("gpuWorkerToken", config.gpuWorkerToken); !e.empty()) return e;
  if (auto e = stringField("falLiveModel", config.falLiveModel); !e.empty()) return e;
  if (auto e = stringField("videoVendorUrl", config.videoVendorUrl); !e.empty()) return e;
  if (auto e = stringField("simliFaceId", config.simliFaceId); !e.empty()) return e;

  if (doc.contains("port")) {
    const auto& port = doc["port"];
    if (!port.is_number_unsigned() || port.get<unsigned>() > 65535) return "\"port\" must be 0..65535";
    config.port = std::uint16_t(port.get<unsigned>());
  }
  if (doc.contains("openSignUp")) {
    if (!doc["openSignUp"].is_boolean()) return "\"openSignUp\" must be true or false";
    config.openSignUp = doc["openSignUp"].get<bool>();
  }
  if (doc.contains("allowedOrigins")) {
    const auto& list = doc["allowedOrigins"];
    if (!list.is_array()) return "\"allowedOrigins\" must be a list of origins";
    std::vector<std::string> origins;
    for (const auto& o : list) {
      if (!o.is_string() || o.get<std::string>().empty()) return "\"allowedOrigins\" must hold origin texts";
      origins.push_back(o.get<std::string>());
    }
    config.allowedOrigins = std::move(origins);
  }
  // Both maps name vendors (addresses also by the names of the defaults, such as "falRest"); `check`
  // says what is wrong with a value, or "" when nothing is.
  const ServerConfig defaults;
  const auto readVendorMap = [&](const char* key, const char* what, std::map<std::string, std::string>& into,
                                 const std::map<std::string, std::string>& alsoKnown,
                                 const std::function<std::string(const std::string& name, const nlohmann::json& value)>& check)
      -> std::string {
    if (!doc.contains(key)) return "";
    const auto& map = doc[key];
    if (!map.is_object()) return "\"" + std::string(key) + "\" must be an object of vendor name to " + what;
    for (const auto& [name, value] : map.items()) {
      bool known = alsoKnown.count(name) > 0;
      for (const auto& v : vendorNames()) known = known || v == name;
      if (!known) return "unknown vendor \"" + name + "\" in \"" + key + "\"";
      if (auto problem = check(name, value); !problem.empty()) return problem;
      into[name] = value.get<std::string>();
    }
    return "";
  };
  if (auto problem = readVendorMap("vendorKeys", "key", config.vendorKeys, {},
                                   [](const std::string& name, const nlohmann::json& value) {
                                     return value.is_string() ? "" : "the key of vendor \"" + name + "\" must be a string";
                                   });
      !problem.empty())
    return problem;
  if (auto problem = readVendorMap("vendorBaseUrls", "address", config.vendorBaseUrls, defaults.vendorBaseUrls,
                                   [](const std::string& name, const nlohmann::json& value) {
                                     const bool web = value.is_string() && (value.get<std::string>().rfind("https://", 0) == 0 ||
                                                                            value.get<std::string>().rfind("http://", 0) == 0);
                                     return web ? "" : "the address of vendor \"" + name + "\" must start with https:// or http://";
                                   });
      !problem.empty())
    return problem;
  if (doc.contains("falProxyHosts")) {
    const auto& list = doc["falProxyHosts"];
    if (!list.is_array()) return "\"falProxyHosts\" must be a list of domains or origins";
    std::vector<std::string> hosts;
    for (const auto& h : list) {
      if (!h.is_string() || !falProxyHostEntryValid(h.get<std::string>()))
        return "\"falProxyHosts\" must hold domains (\"fal.ai\") or origins (\"https://host:port\")";
      hosts.push_back(lowerAscii(h.get<std::string>()));
    }
    config.falProxyHosts = std::move(hosts);
  }
  if (doc.contains("allowedHosts")) {
    const auto& list = doc["allowedHosts"];
    if (!list.is_array()) return "\"allowedHosts\" must be a list of host names";
    std::vector<std::string> hosts;
    for (const auto& h : list) {
      if (!h.is_string() || h.get<std::string>().empty()) return "\"allowedHosts\" must hold host names";
      hosts.push_back(h.get<std::string>());
    }
    config.allowedHosts = std::move(hosts);
  }

  auto count = [&](const char* key, std::size_t min, std::size_t max, std::size_t& out) -> std::string {
    if (!doc.contains(key)) return "";
    const auto& v = doc[key];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() < min || v.get<std::uint64_t>() > max)
      return std::string("\"") + key + "\" must be " + std::to_string(min) + ".." + std::to_string(max);
    out = v.get<std::size_t>();
    return "";
  };
  std::size_t joinSeconds = std::size_t(config.joinTimeout.count() / 1000);
  const std::tuple<const char*, std::size_t, std::size_t, std::size_t*> counts[] = {
      {"maxConnections", 1, 100000, &config.maxConnections},
      {"maxConnectionsPerAddress", 1, 100000, &config.maxConnectionsPerAddress},
      {"maxUnjoinedSocketsPerAddress", 1, 100000, &config.maxUnjoinedSocketsPerAddress},
      {"joinTimeoutSeconds", 1, 3600, &joinSeconds},
      {"ioThreads", 1, 64, &config.ioThreads},
      {"passwordThreads", 1, 64, &config.passwordThreads},
      {"passwordQueue", 0, 10000, &config.passwordQueue},
      {"vendorThreads", 1, 256, &config.vendorThreads},
      {"vendorQueue", 0, 10000, &config.vendorQueue},
      {"roomJoinBurst", 1, 100000, &config.roomJoinBurst},
      {"roomJoinsPerMinute", 1, 100000, &config.roomJoinsPerMinute},
      {"speechMaxChars", 1, 100000, &config.speechMaxChars},
      {"backupsKept", 0, 365, &config.backupsKept},
  };
  for (const auto& [key, min, max, out] : counts)
    if (auto e = count(key, min, max, *out); !e.empty()) return e;
  if (doc.contains("joinTimeoutSeconds")) config.joinTimeout = std::chrono::seconds(joinSeconds);
  if (doc.contains("speechMaxSeconds")) {
    const auto& v = doc["speechMaxSeconds"];
    if (!v.is_number() || v.get<double>() < 1 || v.get<double>() > 3600) return "\"speechMaxSeconds\" must be 1..3600";
    config.speechMaxSeconds = v.get<double>();
  }
  return "";
}

std::string usageText() {
  return "usage: brivana-server [--host ADDRESS] [--port PORT] [--data FOLDER] [--config FILE] [--start-empty]\n"
         "       brivana-server [--data FOLDER] --restore COPY\n"
         "  --host    bind address (default 127.0.0.1)\n"
         "  --port    TCP port, 0 picks a free one (default 8787)\n"
         "  --data    data folder (default $XDG_DATA_HOME/app.brivana.studio/server)\n"
         "  --config  JSON config file (default <data>/config.json when present)\n"
         "  --start-empty  start with no accounts although the database is missing and copies of it exist\n"
         "  --restore      check COPY, put it in place of the database (the old file is moved aside) and end\n";
}

ConfigResult loadConfig(const std::vector<std::string>& args) {
  ConfigResult result;
  std::optional<std::string> host, port, data, file, restore;
  bool startEmpty = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      result.showHelp = true;
      return result;
    }
    if (a == "--start-empty") {
      startEmpty = true;
      continue;
    }
    std::optional<std::string>* target = nullptr;
    if (a == "--host") target = &host;
    else if (a == "--restore") target = &restore;
    else if (a == "--port") target = &port;
    else if (a == "--data") target = &data;
    else if (a == "--config") target = &file;
    if (!target) {
      result.error = "unknown option " + a;
      return result;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      result.error = a + " needs a value";
      return result;
    }
    *target = args[++i];
  }

  if (restore && startEmpty) {
    result.error = "--restore and --start-empty exclude each other";
    return result;
  }
  if (restore) result.restoreCopy = std::filesystem::path(*restore);
  ServerConfig config;
  config.dataDir = data ? std::filesystem::path(*data) : defaultDataDir();
  config.startEmpty = startEmpty;

  std::filesystem::path configPath;
  bool required = false;
  if (file) {
    configPath = *file;
    required = true;
  } else {
    configPath = config.dataDir / "config.json";
  }
  std::error_code ec;
  if (required || std::filesystem::exists(configPath, ec)) {
    std::string text;
    if (!readSmallFile(configPath, text)) {
      result.error = "cannot read config file " + configPath.string();
      return result;
    }
    if (auto e = applyConfigText(config, text); !e.empty()) {
      result.error = configPath.string() + ": " + e;
      return result;
    }
    config.configFile = configPath;
  }

  if (host) config.host = *host;
  if (port && !parsePort(*port, config.port)) {
    result.error = "--port must be a number 0..65535";
    return result;
  }
  result.config = std::move(config);
  return result;
}

}  // namespace brivana::server
