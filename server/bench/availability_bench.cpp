// How a signed-in request fares while someone strains the server: a burst of sign-ins (Argon2id at its
// real cost) and hundreds of idle WebSockets from one address. Prints figures; never fails on them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"

using namespace brivana;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size())))];
}

// Session checks one after another, each on a fresh connection as a studio start makes it.
std::vector<double> sessionChecks(std::uint16_t port, const std::string& token, int count) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const auto reply = loopback::get(port, "/api/auth/session", token);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    failed += reply.status != 200;
  }
  if (failed) std::printf("  (%d of %d session checks did not answer 200)\n", failed, count);
  return ms;
}

void row(const char* label, const std::vector<double>& ms) {
  std::printf("  %-46s %8.2f %8.2f %8.2f\n", label, percentile(ms, 50), percentile(ms, 99), percentile(ms, 100));
}

}  // namespace

int main(int argc, char** argv) {
  int checks = 200, signIns = 100, sockets = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--checks") checks = value;
    else if (flag == "--sign-ins") signIns = value;
    else if (flag == "--sockets") sockets = value;
  }
  loopback::LocalServer server({}, server::PasswordCost::interactive());
  const auto token = loopback::signUp(server.port(), "owner@example.org");

  std::printf("signed-in session check under strain (%d checks each, fresh connection per check)\n", checks);
  std::printf("  %-46s %8s %8s %8s\n", "", "p50 ms", "p99 ms", "max ms");
  row("quiet", sessionChecks(server.port(), token, checks));

  {
    std::atomic<int> answered{0}, busy{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < signIns; ++i)
      burst.emplace_back([&, i] {
        const auto r = loopback::postJson(server.port(), "/api/auth/sign-in",
                                          {{"email", "user" + std::to_string(i) + "@example.org"},
                                           {"password", "not the password"}});
        ++answered;
        busy += r.status == 503;
      });
    const auto during = sessionChecks(server.port(), token, checks);
    const int answeredDuring = answered.load();
    for (auto& t : burst) t.join();
    char label[96];
    std::snprintf(label, sizeof label, "during %d concurrent sign-ins", signIns);
    row(label, during);
    std::printf("  (%d sign-ins answered while the checks ran; %d of %d answered 503 Retry-After)\n", answeredDuring,
                busy.load(), signIns);
  }

  {
    // Another loopback address stands for the one client holding the sockets.
    std::vector<std::unique_ptr<loopback::WsClient>> idle;
    for (int i = 0; i < sockets; ++i) idle.push_back(std::make_unique<loopback::WsClient>(server.port(), "", "127.0.0.2"));
    int open = 0;
    for (auto& s : idle) open += !s->closed();
    const auto during = sessionChecks(server.port(), token, checks);
    char label[96];
    std::snprintf(label, sizeof label, "during %d idle WebSockets from one address", sockets);
    row(label, during);
    std::printf("  (%d of them held open by the server, the rest refused)\n", open);
  }
  return 0;
}
