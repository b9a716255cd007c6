// How a signed-in request fares while someone strains the server: a burst of sign-ins from as many
// addresses (Argon2id at its real cost), hundreds of idle WebSockets from one address, vendor calls
// that hang, and slow clients from many addresses holding connections open. Prints figures; never
// fails on them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_client.h"
#include "slow_vendor.h"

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

// Session checks at a steady pace for `seconds`; the share answered 200 goes with the times.
struct Paced {
  std::vector<double> ms;
  int asked = 0, answered = 0;
};
Paced pacedChecks(std::uint16_t port, const std::string& token, double seconds, int perSecond) {
  Paced out;
  const auto start = Clock::now();
  for (auto next = start; Clock::now() - start < std::chrono::duration<double>(seconds);
       next += std::chrono::microseconds(1000000 / perSecond)) {
    std::this_thread::sleep_until(next);
    const auto t0 = Clock::now();
    const auto reply = loopback::get(port, "/api/auth/session", token);
    ++out.asked;
    if (reply.status == 200) {
      ++out.answered;
      out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  return out;
}

void pacedRow(const char* label, const Paced& p) {
  std::printf("  %-46s %7.2f %% %8.2f %8.2f  (%d of %d)\n", label, 100.0 * p.answered / std::max(p.asked, 1),
              percentile(p.ms, 50), percentile(p.ms, 99), p.answered, p.asked);
}

// A connection to the server under test from the loopback address `from`.
int connectFrom(std::uint16_t port, const std::string& from, bool nonBlocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// Clients that open connections from `addresses` loopback addresses, `perAddress` each, and send a
// request head one byte a second, never finishing it; a connection the server closes is opened again.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, int addresses, int perAddress) : port_(port) {
    for (int a = 0; a < addresses; ++a)
      for (int i = 0; i < perAddress; ++i) slots_.push_back({"127.0.1." + std::to_string(a + 1), -1, 0});
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  int open() const { return open_; }
  long reopened() const { return reopened_; }

 private:
  struct Slot {
    std::string from;
    int fd;
    std::size_t sent;
  };

  void connect(Slot& s) {
    s.fd = connectFrom(port_, s.from, true);
    s.sent = 0;
  }

  void run() {
    static const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
    for (auto& s : slots_) connect(s);
    while (!stop_) {
      int open = 0;
      for (auto& s : slots_) {
        char byte;
        const auto n = ::recv(s.fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
          ::close(s.fd);
          connect(s);
          ++reopened_;
          continue;
        }
        if (::send(s.fd, head.data() + (s.sent % head.size()), 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++s.sent;
        ++open;
      }
      open_ = open;
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::uint16_t port_;
  std::vector<Slot> slots_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<long> reopened_{0};
};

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
  // Quiet and burst alternate for a few rounds; each round's sign-ins come from fresh addresses and
  // accounts, so no limit of an earlier round meets them.
  constexpr int kRounds = 3;
  std::vector<double> p50Ratios, p99Ratios;
  for (int round = 0; round < kRounds; ++round) {
    const auto quiet = sessionChecks(server.port(), token, checks);
    row("quiet", quiet);
    // Each sign-in from an address of its own, as many users signing in at once: from one address
    // the per-client limit would answer most of them 429 before any hash ran.
    std::atomic<int> answered{0}, busy{0}, hashed{0}, limited{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < signIns; ++i)
      burst.emplace_back([&, i] {
        const int client = round * signIns + i;
        const std::string from = "127.4." + std::to_string(client / 250) + "." + std::to_string(client % 250 + 1);
        const nlohmann::json body = {{"email", "user" + std::to_string(client) + "@example.org"},
                                     {"password", "not the password"}};
        const auto r = loopback::request(server.port(), "POST", "/api/auth/sign-in", body.dump(), {}, from);
        ++answered;
        busy += r.status == 503;
        hashed += r.status == 401;
        limited += r.status == 429;
      });
    const auto during = sessionChecks(server.port(), token, checks);
    const int answeredDuring = answered.load();
    for (auto& t : burst) t.join();
    char label[96];
    std::snprintf(label, sizeof label, "during %d concurrent sign-ins", signIns);
    row(label, during);
    std::printf("  (%d sign-ins answered while the checks ran; of %d from as many addresses, %d answered 401 after "
                "their hash, %d 503 Retry-After, %d 429)\n",
                answeredDuring, signIns, hashed.load(), busy.load(), limited.load());
    p50Ratios.push_back(percentile(during, 50) / percentile(quiet, 50));
    p99Ratios.push_back(percentile(during, 99) / percentile(quiet, 99));
  }
  std::sort(p50Ratios.begin(), p50Ratios.end());
  std::sort(p99Ratios.begin(), p99Ratios.end());
  std::printf("  during the sign-ins / quiet, median (min-max) of %d rounds: p50 %.2fx (%.2f-%.2f), p99 %.2fx (%.2f-%.2f)\n",
              kRounds, p50Ratios[kRounds / 2], p50Ratios.front(), p50Ratios.back(), p99Ratios[kRounds / 2],
              p99Ratios.front(), p99Ratios.back());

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

  {
    // The API's threads as a server runs with them, and vendors that never finish a TLS handshake.
    loopback::SlowVendor silent(loopback::SlowVendor::Kind::silent);
    loopback::LocalServer vendorServer([&](server::ServerConfig& c) {
      c.workerThreads = server::ServerConfig{}.workerThreads;
      c.vendorKeys = {{"decart", "dk-bench"}};
      c.vendorBaseUrls["decart"] = silent.tlsUrl();
    });
    const auto owner = loopback::signUp(vendorServer.port(), "owner@example.org");
    std::printf("\nsession check while vendor calls hang (%d checks each, fresh connection per check)\n", checks);
    std::printf("  %-46s %8s %8s %8s\n", "", "p50 ms", "p99 ms", "max ms");
    row("quiet", sessionChecks(vendorServer.port(), owner, checks));
    constexpr int kHanging = 8;
    std::vector<int> hanging;
    const std::string call = "POST /api/decart/token HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + owner +
                             "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    for (int i = 0; i < kHanging; ++i) {
      hanging.push_back(connectFrom(vendorServer.port(), "127.0.0.3", false));
      (void)::send(hanging.back(), call.data(), call.size(), 0);
    }
    const bool allWaiting = silent.connectionsWithin(kHanging, std::chrono::seconds(5));
    char label[96];
    std::snprintf(label, sizeof label, "during %d vendor calls stuck in a TLS handshake", kHanging);
    row(label, sessionChecks(vendorServer.port(), owner, checks));
    if (!allWaiting) std::printf("  (not every vendor call reached the vendor)\n");
    for (int fd : hanging) ::close(fd);
  }

  {
    // Nine addresses with 64 slow connections each: more than the server's 512 connections.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    loopback::LocalServer slowServer;
    const auto owner = loopback::signUp(slowServer.port(), "owner@example.org");
    const double seconds = 12;  // longer than the head deadline, so slow connections are cut and come back
    std::printf("\nsession checks answered while slow clients hold connections (%.0f s at 50 a second)\n", seconds);
    std::printf("  %-46s %9s %8s %8s\n", "", "answered", "p50 ms", "p99 ms");
    pacedRow("quiet", pacedChecks(slowServer.port(), owner, seconds, 50));
    SlowClients slow(slowServer.port(), 9, 64);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto during = pacedChecks(slowServer.port(), owner, seconds, 50);
    pacedRow("during 9 addresses x 64 slow connections", during);
    std::printf("  (%d slow connections open at the end; %ld reopened after the server closed them)\n", slow.open(),
                slow.reopened());
  }
  return 0;
}
