#pragma once
// The vendors' loopback fakes (web/e2e/support/vendorApis.mjs, each written from its vendor's
// reference) as a node process of the test's own, and a server whose every vendor is one of them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "loopback_client.h"
#include "vendor_http.h"

namespace brivana::loopback {

inline const std::map<std::string, std::string> kKeys = {{"decart", "dct_contract"},
                                                         {"simli", "simli-contract"},
                                                         {"fal", "fal-contract"},
                                                         {"elevenlabs", "el-contract"},
                                                         {"cartesia", "sk_car_contract"}};

// The fakes as a node process of their own; it ends when its input closes.
class VendorFakes {
 public:
  VendorFakes() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string options = nlohmann::json{{"keys", kKeys}}.dump();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("node", "node", BRIVANA_VENDOR_APIS, options.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string line;
    for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(out[0]);
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_object()) {
      urls_ = doc["urls"].get<std::map<std::string, std::string>>();
      control_ = doc["control"].get<std::string>();
    }
  }
  ~VendorFakes() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return !urls_.empty(); }
  std::string url(const std::string& vendor) const { return urls_.at(vendor); }
  // Every call the fakes have seen: vendor, method, path, status.
  nlohmann::json calls() const {
    server::VendorCall call;
    call.method = "GET";
    call.baseUrl = control_;
    call.target = "/calls";
    return nlohmann::json::parse(server::callVendor(call).body, nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::map<std::string, std::string> urls_;
  std::string control_;
};

// Every vendor of the server's configuration on the fakes.
inline void useVendorFakes(server::ServerConfig& c, const VendorFakes& fakes) {
  c.vendorKeys = kKeys;
  for (const auto& [name, url] : server::documentedVendorBaseUrls()) c.vendorBaseUrls[name] = fakes.url(name);
  c.videoVendorUrl = fakes.url("fal");
  c.falProxyHosts = {fakes.url("fal")};
}

}  // namespace brivana::loopback
