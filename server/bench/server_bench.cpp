// Figures for the studio backend: signalling relay next to a bare Beast WebSocket echo, and speech
// synthesis in-process and over HTTP next to the espeak-ng command line. Prints figures; never fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "loopback_client.h"
#include "speech.h"

extern char** environ;

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace brivana;

namespace {

const char* const kSentence = "Hey, how's your day going? Just checking in to see if you can hear me clearly.";

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size())))];
}

// --- A bare Beast echo server: the floor any WebSocket relay on this machine can reach. ---------------

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket s) : ws_(std::move(s)) {}
  void start() {
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->ws_.text(true);
      self->ws_.async_write(self->buffer_.data(), [self](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->buffer_.consume(self->buffer_.size());
        self->read();
      });
    });
  }
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

class EchoServer {
 public:
  EchoServer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoServer() {
    ioc_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (!ec) {
        s.set_option(tcp::no_delay(true));
        std::make_shared<EchoSession>(std::move(s))->start();
      }
      accept();
    });
  }
  net::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// --- Load clients, all on one client thread. -------------------------------------------------------------

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(net::io_context& ioc) : ws_(ioc) {}
  void open(std::uint16_t port) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/ws");
  }
  void writeSync(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  std::string readSync() {
    beast::flat_buffer b;
    ws_.read(b);
    return beast::buffers_to_string(b.data());
  }
  void startReading(std::function<void(const std::string&)> onMessage) {
    onMessage_ = std::move(onMessage);
    read();
  }
  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) writeNext();
  }
  void shutdown() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->onMessage_(text);
      self->read();
    });
  }
  void writeNext() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->writeNext();
    });
  }
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::function<void(const std::string&)> onMessage_;
};

std::string candidateMessage(const std::string& room, std::int64_t stamp) {
  // The shape and size of a real ICE candidate message.
  return "{\"type\":\"ice\",\"roomId\":\"" + room +
         "\",\"candidate\":{\"candidate\":\"candidate:842163049 1 udp 1677729535 192.0.2.10 61234 typ srflx raddr "
         "0.0.0.0 rport 0 generation 0 ufrag Hx3f network-cost 999\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0,"
         "\"usernameFragment\":\"" +
         std::to_string(stamp) + "\"}}";
}

std::int64_t stampOf(const std::string& text) {
  const auto at = text.find("\"usernameFragment\":\"");
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 20);
}

struct LoadResult {
  double messagesPerSecond = 0;
  std::vector<double> latencyUs;
};

// Each pair of sockets keeps `window` messages bouncing between its two ends (relay) or between one
// end and the server (echo); every arrival is timed against the stamp its sender put in it.
LoadResult runLoad(std::uint16_t port, int pairs, int window, double seconds, bool relay) {
  net::io_context ioc{1};
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < pairs * (relay ? 2 : 1); ++i) {
    clients.push_back(std::make_shared<Client>(ioc));
    clients.back()->open(port);
  }
  std::vector<std::string> rooms(static_cast<std::size_t>(pairs));
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (int p = 0; p < pairs; ++p) {
    std::string code = "BN";
    for (int v = p, k = 0; k < 4; ++k, v /= 32) code += alphabet[std::size_t(v % 32)];
    rooms[std::size_t(p)] = code;
    if (relay) {
      auto& a = clients[std::size_t(2 * p)];
      auto& b = clients[std::size_t(2 * p + 1)];
      a->writeSync("{\"type\":\"join\",\"roomId\":\"" + code + "\"}");
      a->readSync();
      b->writeSync("{\"type\":\"join\",\"roomId\":\"" + code + "\"}");
      b->readSync();
      a->readSync();  // peer-joined
    }
  }

  LoadResult result;
  result.latencyUs.reserve(1 << 20);
  std::int64_t delivered = 0;
  bool measuring = true;
  const std::int64_t start = nowNs();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string room = rooms[relay ? i / 2 : i];
    auto self = clients[i];
    clients[i]->startReading([&, room, self](const std::string& text) {
      const std::int64_t now = nowNs();
      if (!measuring) return;
      ++delivered;
      if (result.latencyUs.size() < (1u << 22)) result.latencyUs.push_back(double(now - stampOf(text)) / 1000.0);
      self->send(candidateMessage(room, now));
    });
  }
  for (std::size_t i = 0; i < clients.size(); i += relay ? 2 : 1)
    for (int w = 0; w < window; ++w) clients[i]->send(candidateMessage(rooms[relay ? i / 2 : i], nowNs()));

  net::steady_timer stop(ioc, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  stop.async_wait([&](beast::error_code) {
    measuring = false;
    result.messagesPerSecond = double(delivered) / (double(nowNs() - start) / 1e9);
    for (auto& c : clients) c->shutdown();
  });
  ioc.run();
  return result;
}

void printLoad(const char* label, const LoadResult& r) {
  std::printf("  %-34s %10.0f %9.0f %9.0f %9.0f %9.0f\n", label, r.messagesPerSecond, percentile(r.latencyUs, 50),
              percentile(r.latencyUs, 90), percentile(r.latencyUs, 99), percentile(r.latencyUs, 99.9));
}

// --- Speech --------------------------------------------------------------------------------------------

struct Timing {
  std::vector<double> ms;
  void print(const char* label) const {
    const double mean = ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("  %-44s %8.1f %8.1f %8.1f\n", label, mean, percentile(ms, 50), percentile(ms, 90));
  }
};

template <class F>
Timing timeRuns(int runs, F&& f) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const auto begin = Clock::now();
    if (!f()) return Timing{};
    t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  return t;
}

bool runEspeakCommand(const std::string& voice) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string sentence = kSentence;
  std::vector<char*> argv = {const_cast<char*>("espeak-ng"), const_cast<char*>("-v"), const_cast<char*>(voice.c_str()),
                             const_cast<char*>("--stdout"), const_cast<char*>(sentence.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rooms = 200, window = 4, runs = 20;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rooms")) rooms = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::atof(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }

  // Light load shows the relay's own latency; heavy load shows its throughput, where latency is mostly
  // queueing (messages in flight divided by throughput).
  struct Scenario {
    const char* name;
    int rooms, window;
  } scenarios[] = {{"light", std::max(1, rooms / 20), 1}, {"heavy", rooms, window}};
  for (const auto& sc : scenarios) {
    std::printf("signalling, %s load: %d rooms (%d sockets), %d message(s) in flight per room, %.1f s, loopback\n",
                sc.name, sc.rooms, sc.rooms * 2, sc.window, seconds);
    std::printf("  %-34s %10s %9s %9s %9s %9s\n", "", "msgs/s", "p50 us", "p90 us", "p99 us", "p99.9 us");
    {
      // The per-socket message budget protects real rooms; here it would measure the limiter, not the relay.
      loopback::LocalServer server([](server::ServerConfig& c) {
        c.wsMessagesPerSecond = 1e9;
        c.wsMessageBurst = 1e9;
        c.maxConnections = 100000;
      });
      printLoad("brivana /ws relay (peer to peer)", runLoad(server.port(), sc.rooms, sc.window, seconds, true));
    }
    {
      // As many messages in flight, each bounced off the server instead of a peer; the same sockets too
      // when the window splits evenly over both ends of a room.
      EchoServer echo;
      const bool even = sc.window % 2 == 0;
      const int sockets = even ? sc.rooms * 2 : sc.rooms;
      const std::string label = "bare Beast echo (" + std::to_string(sockets) + " sockets)";
      printLoad(label.c_str(), runLoad(echo.port(), sockets, even ? sc.window / 2 : sc.window, seconds, false));
    }
  }

  std::printf("\nspeech: \"%s\" (%d runs)\n", kSentence, runs);
  std::printf("  %-44s %8s %8s %8s\n", "", "mean ms", "p50 ms", "p90 ms");
  auto& engine = server::SpeechEngine::instance();
  const auto voice = server::chooseVoice({"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "", "female"});
  double audioSeconds = 0;
  timeRuns(runs, [&] {
    audioSeconds = engine.synthesize(kSentence, voice, 60).seconds();
    return true;
  }).print("libespeak-ng in-process (PCM in memory)");
  {
    loopback::LocalServer server;
    const auto token = loopback::signUp(server.port(), "bench@example.org");
    const nlohmann::json body = {{"text", kSentence}, {"skipTranslation", true},
                                 {"cartesiaVoiceId", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4"}, {"speak", true}};
    timeRuns(runs, [&] { return loopback::postJson(server.port(), "/api/translate/speech", body, token).status == 200; })
        .print("POST /api/translate/speech (WAV, Base64, JSON)");
  }
  const auto command = timeRuns(runs, [&] { return runEspeakCommand(voice.espeakName()); });
  if (command.ms.empty()) std::printf("  %-44s not found\n", "espeak-ng command line");
  else command.print("espeak-ng command line (--stdout)");
  std::printf("  audio length of the sentence: %.2f s\n", audioSeconds);
  return 0;
}
