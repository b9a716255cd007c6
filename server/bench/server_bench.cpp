// Figures for the studio backend: signalling relay next to a bare Beast WebSocket echo, and speech
// synthesis in-process and over HTTP next to the espeak-ng command line. Prints figures; never fails on them.
#include <algorithm>
#include <atomic>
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
#include <pthread.h>
#include <sched.h>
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

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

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

// Run as the relay's I/O is: one io_context on `threads` threads, each socket on a strand of its own.
class EchoServer {
 public:
  explicit EchoServer(std::size_t threads)
      : ioc_(int(threads)), acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    accept();
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~EchoServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) {
        s.set_option(tcp::no_delay(true));
        std::make_shared<EchoSession>(std::move(s))->start();
      }
      accept();
    });
  }
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// --- Load clients: the rooms are shared out over a few client threads, each with its own event loop. ----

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

// The shape and size of a real ICE candidate message, or of an offer whose description is `sdpBytes` long;
// the send time travels as the candidate's ufrag or the description's session id. Built once, so the load
// client spends its time on the sockets.
class SignalMessage {
 public:
  SignalMessage(const std::string& room, std::size_t sdpBytes) {
    std::string text;
    if (sdpBytes == 0) {
      text = "{\"type\":\"ice\",\"roomId\":\"" + room +
             "\",\"candidate\":{\"candidate\":\"candidate:842163049 1 udp 1677729535 192.0.2.10 61234 typ srflx "
             "raddr 0.0.0.0 rport 0 generation 0 ufrag Hx3f network-cost 999\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0,"
             "\"usernameFragment\":\"@\"}}";
    } else {
      std::string sdp = "v=0\r\no=- @ 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendrecv\r\n";
      for (int pt = 96; sdp.size() + 40 < sdpBytes; ++pt)
        sdp += "a=rtpmap:" + std::to_string(pt) + " VP8/90000\r\na=rtcp-fb:" + std::to_string(pt) + " nack pli\r\n";
      sdp.resize(sdpBytes, ' ');
      text = "{\"type\":\"offer\",\"roomId\":\"" + room + "\",\"sdp\":{\"type\":\"offer\",\"sdp\":" +
             nlohmann::json(sdp).dump() + "}}";
    }
    const auto at = text.find('@');
    head_ = text.substr(0, at);
    tail_ = text.substr(at + 1);
  }
  std::string operator()(std::int64_t stamp) const { return head_ + std::to_string(stamp) + tail_; }

 private:
  std::string head_, tail_;
};

std::int64_t stampOf(const std::string& text) {
  for (const char* marker : {"\"usernameFragment\":\"", "o=- "})
    if (const auto at = text.find(marker); at != std::string::npos)
      return std::atoll(text.c_str() + at + std::strlen(marker));
  return 0;
}

struct Load {
  int rooms = 1;
  int window = 1;            // messages in flight per room, when not paced
  double perRoomRate = 0;    // messages a second per room; 0: each arrival sends the next at once
  std::size_t sdpBytes = 0;  // 0: ICE candidates
  double seconds = 3;
};

struct LoadResult {
  double messagesPerSecond = 0;
  // The server's CPU time per message delivered: this process's less the load client's. Unlike the rate it
  // holds when other work shares the cores.
  double serverCpuUs = 0;
  std::vector<double> latencyUs;
  double p50() const { return percentile(latencyUs, 50); }
  double p99() const { return percentile(latencyUs, 99); }
};

constexpr int kClientThreads = 2;

// The cores the load client's threads run on (--client-cores); empty: wherever the process runs. The
// server's threads keep the process's cores, so a client on cores of its own takes none of the server's.
std::vector<int> clientCores;

void pinToClientCores() {
  if (clientCores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : clientCores) CPU_SET(core, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
    std::fprintf(stderr, "server bench: could not move the load client to its cores\n");
}

// "2,3" or "2-3".
std::vector<int> parseCores(const std::string& text) {
  std::vector<int> cores;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, end - at);
    const auto dash = item.find('-');
    const int first = std::atoi(item.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
    for (int core = first; core <= last; ++core) cores.push_back(core);
    at = end + 1;
  }
  return cores;
}

// Two sockets a room. Through the relay a message goes from one member to the other; through the echo
// it comes back to its sender, and the room's other socket sends the next one, so both servers see the
// same sockets, messages and messages in flight. Every arrival is timed against the stamp its sender put in.
LoadResult runLoad(std::uint16_t port, const Load& load, bool relay) {
  struct Shard {
    net::io_context ioc{1};
    std::vector<std::shared_ptr<Client>> clients;  // two a room
    std::vector<SignalMessage> messages;  // one a room
    std::int64_t delivered = 0, sent = 0;
    double cpuSeconds = 0;
    std::vector<double> latencyUs;
  };
  std::vector<std::unique_ptr<Shard>> shards;
  for (int t = 0; t < kClientThreads; ++t) shards.push_back(std::make_unique<Shard>());
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (int p = 0; p < load.rooms; ++p) {
    auto& shard = *shards[std::size_t(p % kClientThreads)];
    std::string code = "BN";
    for (int v = p, k = 0; k < 4; ++k, v /= 32) code += alphabet[std::size_t(v % 32)];
    shard.messages.emplace_back(code, load.sdpBytes);
    auto a = std::make_shared<Client>(shard.ioc), b = std::make_shared<Client>(shard.ioc);
    a->open(port);
    b->open(port);
    if (relay) {
      a->writeSync("{\"type\":\"join\",\"roomId\":\"" + code + "\"}");
      a->readSync();
      b->writeSync("{\"type\":\"join\",\"roomId\":\"" + code + "\"}");
      b->readSync();
      a->readSync();  // peer-joined
    }
    shard.clients.push_back(a);
    shard.clients.push_back(b);
  }

  std::atomic<bool> measuring{true};
  const std::int64_t start = nowNs();
  const double processCpuAtStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<std::thread> threads;
  for (auto& shardPtr : shards) {
    threads.emplace_back([&, shard = shardPtr.get()] {
      pinToClientCores();
      const double cpuAtStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      shard->latencyUs.reserve(1 << 20);
      const bool paced = load.perRoomRate > 0;
      for (std::size_t i = 0; i < shard->clients.size(); ++i) {
        const SignalMessage* message = &shard->messages[i / 2];
        auto next = shard->clients[relay ? i : i ^ 1];
        shard->clients[i]->startReading([&, shard, message, next, paced](const std::string& text) {
          const std::int64_t now = nowNs();
          if (!measuring) return;
          ++shard->delivered;
          if (shard->latencyUs.size() < (1u << 22)) shard->latencyUs.push_back(double(now - stampOf(text)) / 1000.0);
          if (!paced) next->send((*message)(now));
        });
      }
      net::steady_timer tick(shard->ioc);
      const double rate = load.perRoomRate * double(shard->messages.size());
      std::function<void()> pace = [&] {
        // Every millisecond what the rate owes by now, sent in turn from both ends of every room.
        const double owed = rate * double(nowNs() - start) / 1e9;
        for (; double(shard->sent) < owed && measuring; ++shard->sent) {
          const std::size_t i = std::size_t(shard->sent) % shard->clients.size();
          shard->clients[i]->send(shard->messages[i / 2](nowNs()));
        }
        tick.expires_after(std::chrono::milliseconds(1));
        tick.async_wait([&](beast::error_code ec) {
          if (!ec && measuring) pace();
        });
      };
      if (paced) pace();
      else
        for (std::size_t i = 0; i < shard->clients.size(); i += 2)
          for (int w = 0; w < load.window; ++w) shard->clients[i]->send(shard->messages[i / 2](nowNs()));
      net::steady_timer stop(shard->ioc,
                             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(load.seconds)));
      stop.async_wait([&, shard](beast::error_code) {
        measuring = false;
        tick.cancel();
        for (auto& c : shard->clients) c->shutdown();
      });
      shard->ioc.run();
      shard->cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuAtStart;
    });
  }
  for (auto& t : threads) t.join();
  double serverCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuAtStart;

  LoadResult result;
  std::int64_t delivered = 0;
  for (auto& shard : shards) {
    delivered += shard->delivered;
    serverCpu -= shard->cpuSeconds;
    result.latencyUs.insert(result.latencyUs.end(), shard->latencyUs.begin(), shard->latencyUs.end());
  }
  result.messagesPerSecond = double(delivered) / load.seconds;
  result.serverCpuUs = serverCpu * 1e6 / double(std::max<std::int64_t>(delivered, 1));
  return result;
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

// The relay as the studio's server runs it, less the per-socket message budget and the per-address join and
// connection limits: they protect real rooms from one client, and every load client here has one address.
std::unique_ptr<loopback::LocalServer> relayServer() {
  return std::make_unique<loopback::LocalServer>([](server::ServerConfig& c) {
    c.wsMessagesPerSecond = 1e9;
    c.wsMessageBurst = 1e9;
    c.maxConnections = 100000;
    c.maxConnectionsPerAddress = 100000;
    c.maxUnjoinedSocketsPerAddress = 100000;
    c.roomJoinBurst = 100000;
    c.roomJoinsPerMinute = 100000;
  });
}

LoadResult relayLoad(const Load& load) { return runLoad(relayServer()->port(), load, true); }
LoadResult echoLoad(const Load& load, std::size_t threads) { return runLoad(EchoServer(threads).port(), load, false); }

void printLoad(const std::string& label, const LoadResult& r) {
  std::printf("  %-30s %10.0f %9.0f %9.0f %9.0f %9.0f %10.1f\n", label.c_str(), r.messagesPerSecond, r.p50(),
              percentile(r.latencyUs, 90), r.p99(), percentile(r.latencyUs, 99.9), r.serverCpuUs);
}

void printLoadHeader() {
  std::printf("  %-30s %10s %9s %9s %9s %9s %10s\n", "", "msgs/s", "p50 us", "p90 us", "p99 us", "p99.9 us",
              "srv CPU us");
}

// Median and range of a figure over runs.
std::string spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, format, v[v.size() / 2], v.front(), v.back());
  return text;
}

// Relay and echo alternate run by run, so drift of the machine falls on both alike. Saturated, each
// server runs as fast as it can; paced, both are offered the same rate, a share of what the relay
// carried saturated, and the figure is the server's CPU per message under that load.
void compareAtScale(int runs, double seconds, double loadShare, std::size_t threads) {
  constexpr int kRooms = 1000;
  constexpr std::size_t kSdpBytes = 2048;
  const Load saturated{kRooms, 1, 0, kSdpBytes, seconds};
  std::printf("\nrelay vs bare echo: %d rooms (%d sockets), offers with 2 KB descriptions, %zu server threads, "
              "%d runs of %.1f s, load client %s\n",
              kRooms, 2 * kRooms, threads, runs, seconds,
              clientCores.empty() ? "on the server's cores" : "on cores of its own");
  struct Ratios {
    std::vector<double> throughput, cpu, p50, p99, relayP99, relayCpuUs, echoCpuUs, relayRate;
  } saturatedRatios, pacedRatios;
  auto compare = [&](const char* title, const Load& load, Ratios& ratios) {
    std::printf("  %s\n", title);
    printLoadHeader();
    for (int run = 1; run <= runs; ++run) {
      const auto relay = relayLoad(load);
      const auto echo = echoLoad(load, threads);
      printLoad("run " + std::to_string(run) + " relay", relay);
      printLoad("run " + std::to_string(run) + " bare echo", echo);
      ratios.throughput.push_back(relay.messagesPerSecond / echo.messagesPerSecond);
      ratios.cpu.push_back(echo.serverCpuUs / relay.serverCpuUs);
      ratios.p50.push_back(relay.p50() / echo.p50());
      ratios.p99.push_back(relay.p99() / echo.p99());
      ratios.relayP99.push_back(relay.p99() / 1000.0);
      ratios.relayCpuUs.push_back(relay.serverCpuUs);
      ratios.echoCpuUs.push_back(echo.serverCpuUs);
      ratios.relayRate.push_back(relay.messagesPerSecond);
    }
  };
  compare("saturated: each arrival sends the next, one message in flight per room", saturated, saturatedRatios);
  auto relayRates = saturatedRatios.relayRate;
  std::sort(relayRates.begin(), relayRates.end());
  const double perRoomRate = loadShare * relayRates[relayRates.size() / 2] / kRooms;
  const Load paced{kRooms, 0, perRoomRate, kSdpBytes, seconds};
  char pacedTitle[128];
  std::snprintf(pacedTitle, sizeof pacedTitle,
                "paced: %.0f %% of the relay's saturated rate, %.1f messages a second per room, %.0f msgs/s offered",
                loadShare * 100, perRoomRate, perRoomRate * kRooms);
  compare(pacedTitle, paced, pacedRatios);
  std::printf("  relay / echo, median (min-max) of %d runs:\n", runs);
  std::printf("    saturated: throughput %s, messages per server CPU second %s, p50 %s, p99 %s\n",
              spread(saturatedRatios.throughput, "%.2f (%.2f-%.2f)").c_str(),
              spread(saturatedRatios.cpu, "%.2f (%.2f-%.2f)").c_str(),
              spread(saturatedRatios.p50, "%.2f (%.2f-%.2f)").c_str(),
              spread(saturatedRatios.p99, "%.2f (%.2f-%.2f)").c_str());
  std::printf("    paced:     throughput %s, messages per server CPU second %s, p50 %s, p99 %s; relay p99 %s ms\n",
              spread(pacedRatios.throughput, "%.2f (%.2f-%.2f)").c_str(),
              spread(pacedRatios.cpu, "%.2f (%.2f-%.2f)").c_str(),
              spread(pacedRatios.p50, "%.2f (%.2f-%.2f)").c_str(),
              spread(pacedRatios.p99, "%.2f (%.2f-%.2f)").c_str(),
              spread(pacedRatios.relayP99, "%.2f (%.2f-%.2f)").c_str());
  std::printf("    server CPU per message under paced load: relay %s us, echo %s us\n",
              spread(pacedRatios.relayCpuUs, "%.1f (%.1f-%.1f)").c_str(),
              spread(pacedRatios.echoCpuUs, "%.1f (%.1f-%.1f)").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rooms = 200, window = 4, runs = 20, relayRuns = 3;
  double seconds = 3, loadShare = 0.5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rooms")) rooms = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::atof(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--relay-runs")) relayRuns = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--load-share")) loadShare = std::clamp(std::atof(argv[i + 1]), 0.05, 1.0);
    else if (!std::strcmp(argv[i], "--client-cores")) clientCores = parseCores(argv[i + 1]);
  }
  const std::size_t serverThreads = server::ServerConfig{}.ioThreads;

  // Light load shows the relay's own latency; heavy load shows its throughput, where latency is mostly
  // queueing (messages in flight divided by throughput).
  struct Scenario {
    const char* name;
    Load load;
  } scenarios[] = {{"light", {std::max(1, rooms / 20), 1, 0, 0, seconds}}, {"heavy", {rooms, window, 0, 0, seconds}}};
  for (const auto& sc : scenarios) {
    std::printf("signalling, %s load: %d rooms (%d sockets), ICE candidates, %d in flight per room, %.1f s, loopback\n",
                sc.name, sc.load.rooms, sc.load.rooms * 2, sc.load.window, seconds);
    printLoadHeader();
    printLoad("brivana /ws relay", relayLoad(sc.load));
    printLoad("bare Beast echo", echoLoad(sc.load, serverThreads));
  }
  compareAtScale(relayRuns, seconds, loadShare, serverThreads);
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
