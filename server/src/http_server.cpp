#include "http_server.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/container/small_vector.hpp>

#include "connection_limits.h"
#include "http_rules.h"
#include "listener.h"
#include "rate_limiter.h"

namespace brivana::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kDrainLimit = 64 * 1024;       // bodies read and dropped to keep a refused connection
constexpr std::size_t kLargeBody = 1024 * 1024;      // above this a request takes one of few upload slots
constexpr int kMaxLargeBodies = 4;
constexpr auto kSmallBodyTimeout = 20s;
constexpr auto kLargeBodyTimeout = 120s;
constexpr auto kWriteTimeout = 60s;
constexpr auto kDrainTime = 2s;
// A streamed answer's pieces waiting to be written; the vendor's side waits beyond this.
constexpr std::size_t kStreamWindow = 256 * 1024;

constexpr std::size_t kMaxWsMessage = 64 * 1024;     // an SDP with many candidates fits easily
constexpr std::size_t kWsQueueMessages = 64;
constexpr std::size_t kWsQueueBytes = 1024 * 1024;

std::string printablePath(const std::string& path) {
  std::string out;
  for (char c : path.substr(0, 120)) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
  return out;
}

bool isHeaderList(beast::string_view v) {
  if (v.empty() || v.size() > 1024) return false;
  for (char c : v)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ',' || c == ' ')) return false;
  return true;
}

}  // namespace

class ChunkedAnswer;
class HttpSession;
class WsSession;

// Threads for one kind of blocking work, with a bounded queue: a request beyond the running and the
// waiting ones is answered 503 at once rather than held.
struct BoundedPool {
  BoundedPool(std::size_t threads, std::size_t queue, std::string busy)
      : limit(std::max<std::size_t>(threads, 1) + queue), busyText(std::move(busy)),
        pool(std::max<std::size_t>(threads, 1)) {}
  bool admit() {
    if (jobs.fetch_add(1) < limit) return true;
    --jobs;
    return false;
  }
  void done() { --jobs; }

  const std::size_t limit;
  const std::string busyText;
  std::atomic<std::size_t> jobs{0};  // running and waiting
  net::thread_pool pool;
};

// The signalling rooms and their members' sockets, shared by every IO thread. Messages are decoded before
// the lock; what the hub answers is queued on each receiving socket inside it, so every member gets its
// messages in the order the hub made them, whichever threads their senders were read on. A socket whose
// queue was empty is set writing after the lock is let go.
class Relay {
 public:
  void add(MemberId member, std::weak_ptr<WsSession> socket);
  // Whether `from` is in a room afterwards.
  bool handle(MemberId from, const SignalRequest& request);
  // The member leaves its room; the other member hears of it.
  void remove(MemberId member);
  void closeAll();

 private:
  using Writers = boost::container::small_vector<std::shared_ptr<WsSession>, SignallingHub::kRoomCapacity>;
  // Under the lock: queues each message on its member's socket and adds the sockets to set writing.
  void queue(std::vector<Outbound> out, Writers& writers);

  std::mutex mutex_;
  SignallingHub hub_;
  std::unordered_map<MemberId, std::weak_ptr<WsSession>> sockets_;
};

struct HttpServer::Impl {
  Impl(const ServerConfig& c, Api& a)
      : config(c), api(a), pool(std::max<std::size_t>(c.workerThreads, 1)),
        passwordPool(c.passwordThreads, c.passwordQueue, "The server is busy signing in other users; try again in a moment."),
        vendorPool(c.vendorThreads, c.vendorQueue, "The server is busy waiting on its vendors; try again in a moment."),
        roomJoins(double(c.roomJoinBurst), double(c.roomJoinsPerMinute) / 60.0) {}
  ~Impl() {
    for (auto* p : {&pool, &passwordPool.pool, &vendorPool.pool}) p->stop();
    for (auto* p : {&pool, &passwordPool.pool, &vendorPool.pool}) p->join();
  }

  void accept();
  // At the connection cap: closes the oldest connection still waiting for its request's head.
  bool evictOldestUnfinished();
  void beginStop();
  void waitForDrain(std::chrono::steady_clock::time_point deadline);

  // Declared before the io_context so they outlive the handlers it destroys.
  const ServerConfig& config;
  Api& api;
  ConnectionTable connections;
  std::atomic<int> largeBodies{0};
  Relay relay;
  std::mutex httpMutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<HttpSession>> httpSessions;  // under httpMutex
  // Sessions reading a request's head, oldest connection first; under httpMutex.
  std::map<std::uint64_t, std::weak_ptr<HttpSession>> awaitingHead;
  std::atomic<std::uint64_t> nextId{1};
  std::atomic<bool> stopping{false};

  net::thread_pool pool;
  // Password hashing and vendor calls each get threads of their own, so neither a burst of sign-ins
  // nor a vendor that hangs delays the other requests.
  BoundedPool passwordPool;
  BoundedPool vendorPool;
  RateLimiter roomJoins;  // per client address: room codes cannot be swept
  net::io_context ioc{int(std::max<std::size_t>(config.ioThreads, 1))};
  // Each connection gets a strand of its own when accepted; listening, signals and the drain share this one.
  net::strand<net::io_context::executor_type> control{net::make_strand(ioc)};
  tcp::acceptor acceptor{control};
  net::signal_set signals{control};
  net::steady_timer drainTimer{control};
  net::steady_timer acceptRetry{control};
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, HttpServer::Impl& srv, ConnectionSlot slot, ConnectionSlot unjoined, MemberId id)
      : ws_(std::move(socket)), srv_(srv), slot_(std::move(slot)), unjoined_(std::move(unjoined)), id_(id),
        joinTimer_(ws_.get_executor()), idleTimer_(ws_.get_executor()), tokens_(srv.config.wsMessageBurst),
        lastRefill_(std::chrono::steady_clock::now()) {}

  void accept(http::request<http::empty_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 10s;  // the opening and the closing handshake
    // Idleness is watched by `watchIdle`: Beast's own idle timeout re-arms a timer on every read.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    // A ping or a pong is a word from the client too.
    ws_.control_callback(
        [this](websocket::frame_type, beast::string_view) { heardAt_ = std::chrono::steady_clock::now(); });
    ws_.read_message_max(kMaxWsMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "brivana-server"); }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  // Thread-safe. Messages queue in the order of the calls. True when the queue was empty: the caller must
  // then `startWriting`, so a burst from a fast sender never waits behind its own wake-ups.
  bool queue(std::shared_ptr<const std::string> message) {
    bool overflow = false, start = false;
    {
      std::lock_guard guard(queueMutex_);
      if (refusing_) return false;
      overflow = queue_.size() >= kWsQueueMessages || queuedBytes_ + message->size() > kWsQueueBytes;
      if (overflow) {
        refusing_ = true;
      } else {
        queuedBytes_ += message->size();
        queue_.push_back(std::move(message));
        start = queue_.size() == 1;
      }
    }
    // A member that stops reading must not make the server buffer without bound.
    if (overflow) net::post(ws_.get_executor(), [self = shared_from_this()] { self->drop(); });
    return start;
  }

  // Thread-safe; never under a lock that the socket's handlers take. On an IO thread, when the socket's
  // strand is free, the write begins here and now rather than after a trip through the scheduler.
  static void startWriting(std::shared_ptr<WsSession> ws) {
    auto executor = ws->ws_.get_executor();
    net::dispatch(executor, [self = std::move(ws)] { self->writeNext(); });
  }

  // Thread-safe.
  void postClose(websocket::close_code code) {
    net::post(ws_.get_executor(), [self = shared_from_this(), code] { self->close(code); });
  }

 private:
  void close(websocket::close_code code) {
    if (closing_) return;
    closing_ = true;
    refuse();
    joinTimer_.cancel();
    idleTimer_.cancel();
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

  // Ends the connection without a closing handshake; the read that is waiting fails and the member goes.
  void drop() {
    closing_ = true;
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // Pings once the client has been quiet for half the idle time and drops it when nothing comes back in
  // the other half, as Beast's keep-alive pings do, with one timer wait per half rather than per message.
  void watchIdle(std::chrono::steady_clock::time_point until) {
    idleTimer_.expires_at(until);
    idleTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self && !self->closing_) self->onIdle();
    });
  }

  std::chrono::milliseconds halfIdle() const { return srv_.config.wsIdleTimeout / 2; }

  void onIdle() {
    const auto now = std::chrono::steady_clock::now();
    if (pingedAt_) {
      if (heardAt_ < *pingedAt_) return drop();  // not a word since the ping: a half-open socket
      pingedAt_.reset();
    }
    if (now - heardAt_ < halfIdle()) return watchIdle(heardAt_ + halfIdle());
    pingedAt_ = now;
    if (!pinging_) {
      pinging_ = true;
      ws_.async_ping({}, [self = shared_from_this()](beast::error_code) { self->pinging_ = false; });
    }
    watchIdle(now + halfIdle());
  }

  void onAccept(beast::error_code ec) {
    if (ec) return;
    registered_ = true;
    srv_.relay.add(id_, weak_from_this());
    heardAt_ = std::chrono::steady_clock::now();
    watchIdle(heardAt_ + halfIdle());
    // After joining the relay: a stop that began earlier set the flag before closing the relay's sockets.
    if (srv_.stopping) close(websocket::close_code::going_away);
    // A socket that answers pings but never joins would hold its slot for ever.
    joinTimer_.expires_after(srv_.config.joinTimeout);
    joinTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self && !self->joined_) self->close(websocket::close_code::policy_error);
    });
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  bool allowMessage(std::chrono::steady_clock::time_point now) {
    const auto& c = srv_.config;
    tokens_ = std::min(c.wsMessageBurst,
                       tokens_ + std::chrono::duration<double>(now - lastRefill_).count() * c.wsMessagesPerSecond);
    lastRefill_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      gone();
      return;
    }
    heardAt_ = std::chrono::steady_clock::now();
    if (!allowMessage(heardAt_)) {
      close(websocket::close_code::policy_error);
      gone();
      return;
    }
    bool inRoom = joined_;
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      const auto request = SignallingHub::decode({static_cast<const char*>(data.data()), data.size()});
      // Whoever lands in a room is sent its member's offer, so an address may try only so many codes.
      if (request.kind != SignalRequest::Kind::join || mayJoin()) inRoom = srv_.relay.handle(id_, request);
    }
    buffer_.consume(buffer_.size());
    if (!joined_ && inRoom) {
      joined_ = true;
      unjoined_.release();
      joinTimer_.cancel();
    }
    read();
  }

  // Takes one of the address's room joins, or tells the client when the next one is due.
  bool mayJoin() {
    using namespace std::chrono;
    const auto nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    std::int64_t retryMs = 0;
    if (srv_.roomJoins.take(slot_.address(), nowMs, &retryMs)) return true;
    const auto seconds = std::to_string(std::max<std::int64_t>(1, (retryMs + 999) / 1000));
    const nlohmann::json refusal{
        {"type", "error"},
        {"message", "Too many rooms joined from your address. Try again in " + seconds + " s."}};
    if (queue(std::make_shared<const std::string>(refusal.dump()))) startWriting(shared_from_this());
    return false;
  }

  void refuse() {
    std::lock_guard guard(queueMutex_);
    refusing_ = true;
  }

  // The front message stays queued while it is written, so `queue` sees a write in progress and the text
  // lives until the write is done.
  void writeNext() {
    if (closing_) return;
    const std::string* message = nullptr;
    {
      std::lock_guard guard(queueMutex_);
      message = queue_.front().get();
    }
    ws_.text(true);
    ws_.async_write(net::buffer(*message), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onWrite(ec);
    });
  }

  void onWrite(beast::error_code ec) {
    if (ec) {
      refuse();
      gone();
      return;
    }
    bool more = false;
    {
      std::lock_guard guard(queueMutex_);
      queuedBytes_ -= queue_.front()->size();
      queue_.pop_front();
      more = !queue_.empty();
    }
    if (more) writeNext();
  }

  // The member leaves its room exactly once, whichever way the socket ended.
  void gone() {
    joinTimer_.cancel();
    idleTimer_.cancel();
    if (!registered_) return;
    registered_ = false;
    srv_.relay.remove(id_);
  }

  websocket::stream<tcp::socket> ws_;  // a plain socket: the stream times itself, and a tcp_stream costs every read
  HttpServer::Impl& srv_;
  ConnectionSlot slot_;
  ConnectionSlot unjoined_;  // released on joining a room
  MemberId id_;
  net::steady_timer joinTimer_;
  net::steady_timer idleTimer_;
  std::chrono::steady_clock::time_point heardAt_;  // the last message, ping or pong from the client
  std::optional<std::chrono::steady_clock::time_point> pingedAt_;  // while a ping waits for a word back
  bool pinging_ = false;                                           // a ping is being written
  beast::flat_buffer buffer_;
  std::mutex queueMutex_;  // guards the three below
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool refusing_ = false;  // closing, or gone: messages are dropped
  bool registered_ = false;
  bool closing_ = false;
  bool joined_ = false;
  double tokens_;
  std::chrono::steady_clock::time_point lastRefill_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, HttpServer::Impl& srv, ConnectionSlot slot, std::uint64_t id)
      : srv_(srv), stream_(std::move(socket)), slot_(std::move(slot)), id_(id), client_(slot_.address()) {}

  ~HttpSession() {
    releaseLargeSlot();
    std::lock_guard guard(srv_.httpMutex);
    srv_.httpSessions.erase(id_);
    srv_.awaitingHead.erase(id_);
  }

  void start() { readHeader(); }

  // Thread-safe. An idle connection closes; a request being handled is cancelled, so the vendor calls
  // made for it end now rather than at their deadlines.
  void onServerStop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->cancel_) self->cancel_->store(true);
      if (self->idle_) self->close();
    });
  }

  // Thread-safe: closes the connection if it is still waiting for a request's head.
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->awaitingHead_) self->close();
    });
  }

  // Thread-safe; the client's side of a streamed answer (below).
  template <class Handler>
  void onStrand(Handler&& handler) {
    net::post(stream_.get_executor(), std::forward<Handler>(handler));
  }

 private:
  friend class ChunkedAnswer;

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void awaitHead(bool waiting) {
    awaitingHead_ = waiting;
    std::lock_guard guard(srv_.httpMutex);
    if (waiting) srv_.awaitingHead[id_] = weak_from_this();
    else srv_.awaitingHead.erase(id_);
  }

  void readHeader() {
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    header_->body_limit(boost::none);  // each route's own limit is applied once the target is known
    body_.reset();
    pending_.reset();
    session_.reset();
    token_.clear();
    idle_ = buffer_.size() == 0;
    cancel_.reset();
    awaitHead(true);
    stream_.expires_after(srv_.config.headerTimeout);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    idle_ = false;
    awaitHead(false);
    if (ec) {
      if (auto answer = answerForReadError(ec)) return reply(std::move(*answer), true);
      return shutdown();
    }
    started_ = std::chrono::steady_clock::now();
    const auto& req = header_->get();
    version_ = req.version();
    // Nothing after a refused head can be trusted to be where a next request starts.
    if (auto refused = refuseHead(req, srv_.config)) return reply(std::move(*refused), true);
    method_ = std::string(req.method_string());
    const std::string target(req.target());
    path_ = target.substr(0, target.find('?'));
    origin_ = std::string(req[http::field::origin]);
    keepAlive_ = req.keep_alive();

    if (srv_.stopping) return reply(errorResponse(503, "The server is shutting down."), true);
    if (websocket::is_upgrade(req)) {
      if (path_ != "/ws") return reply(errorResponse(404, "Not found."), true);
      if (!origin_.empty() && !srv_.config.originAllowed(origin_))
        return reply(errorResponse(403, "Origin not allowed."), true);
      return upgrade();
    }
    if (req.method() == http::verb::options) return preflight();
    // Browsers always name the page's origin on cross-site calls: a foreign page is refused outright, so it
    // cannot spend the sign-in budget of this machine's address or create accounts.
    if (!origin_.empty() && !srv_.config.originAllowed(origin_))
      return earlyReply(errorResponse(403, "Origin not allowed."));

    route_ = srv_.api.route(method_, path_);
    if (!route_.known) return earlyReply(errorResponse(404, "Not found."));
    if (!route_.methodAllowed) {
      auto r = errorResponse(405, "Method not allowed.");
      r.headers.emplace_back("Allow", route_.allow);
      return earlyReply(std::move(r));
    }
    if (const auto length = header_->content_length(); length && *length > route_.bodyLimit)
      return reply(errorResponse(413, "The request body is too large."), true);
    if (route_.bodyLimit > kLargeBody) {
      if (srv_.largeBodies.fetch_add(1) >= kMaxLargeBodies) {
        --srv_.largeBodies;
        auto busy = errorResponse(503, "The server is busy with other uploads; try again in a moment.");
        busy.headers.emplace_back("Retry-After", "2");
        return reply(std::move(busy), true);
      }
      largeSlot_ = true;
    }
    if (!route_.needsAuth) return readBody(route_.bodyLimit);

    // The token is checked before the body is read, so only signed-in users can send large bodies.
    token_ = Api::bearerToken(std::string(req[http::field::authorization]));
    if (token_.empty()) return earlyReply(Api::unauthorized(false));
    net::post(srv_.pool, [self = shared_from_this()]() mutable {
      auto session = self->srv_.api.authenticate(self->token_);
      auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self), session = std::move(session)]() mutable {
        self->afterAuth(std::move(session));
      });
    });
  }

  void afterAuth(std::optional<SessionInfo> session) {
    if (!session) return earlyReply(Api::unauthorized(true));
    session_ = std::move(session);
    readBody(route_.bodyLimit);
  }

  // Answers without looking at the body; a small body is read and dropped so the connection stays usable.
  void earlyReply(ApiResponse response) {
    releaseLargeSlot();
    const auto length = header_->content_length();
    // A client waiting for "100 Continue" sends no body after a final answer, so there is nothing to drain.
    if (header_->is_done() || (length && *length <= kDrainLimit && !expectsContinue())) {
      pending_ = std::move(response);
      return readBody(kDrainLimit);
    }
    reply(std::move(response), true);
  }

  bool expectsContinue() const {
    return beast::iequals(header_->get()[http::field::expect], "100-continue");
  }

  void readBody(std::size_t limit) {
    const bool sendContinue = !pending_ && !header_->is_done() && expectsContinue();
    body_.emplace(std::move(*header_));
    if (body_->is_done()) return onBody({});
    body_->body_limit(limit);
    if (sendContinue) {
      // Command-line clients wait for this before a large upload.
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
      stream_.expires_after(kWriteTimeout);
      return http::async_write(stream_, *interim,
                               [self = shared_from_this(), interim, limit](beast::error_code ec, std::size_t) {
                                 if (ec) return self->shutdown();
                                 self->readBodyNow(limit);
                               });
    }
    readBodyNow(limit);
  }

  void readBodyNow(std::size_t limit) {
    stream_.expires_after(limit > kLargeBody ? kLargeBodyTimeout : kSmallBodyTimeout);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec) {
      if (auto answer = answerForReadError(ec)) return reply(std::move(*answer), true);
      return shutdown();
    }
    // The body is in memory now; holding the upload slot while a vendor works would block others' uploads.
    releaseLargeSlot();
    if (pending_) {
      auto response = std::move(*pending_);
      pending_.reset();
      return reply(std::move(response));
    }
    ApiRequest request{method_, path_, "", client_, token_, session_, nullptr};
    for (const auto& field : body_->get()) {
      std::string name(field.name_string());
      for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      auto& value = request.headers[name];
      value += (value.empty() ? "" : ", ") + std::string(field.value());
    }
    request.body = body_->release().body();
    // Password hashing (tens of milliseconds and 64 MiB each) and vendor calls (up to minutes) run
    // apart, each with a bounded queue, so neither delays the other requests nor piles up without end.
    BoundedPool* bounded = route_.hashesPassword ? &srv_.passwordPool : route_.callsVendor ? &srv_.vendorPool : nullptr;
    if (bounded && !bounded->admit()) {
      auto busy = errorResponse(503, bounded->busyText);
      busy.headers.emplace_back("Retry-After", bounded == &srv_.passwordPool ? "1" : "5");
      return reply(std::move(busy));
    }
    handleOn(bounded ? bounded->pool : srv_.pool, std::move(request), bounded);
  }

  void handleOn(net::thread_pool& pool, ApiRequest request, BoundedPool* bounded);

  // A flag raised when the client closes its end while its request is being handled, so work that
  // waits on others (a video vendor) stops. Data that arrives instead is a pipelined request, read
  // as usual once this one is answered. The peek never waits: once this request is answered, the
  // next read may have taken the bytes that woke it.
  std::shared_ptr<std::atomic<bool>> watchForHangUp() {
    auto flag = std::make_shared<std::atomic<bool>>(srv_.stopping.load());
    cancel_ = flag;
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), flag](beast::error_code ec) {
      if (ec) return;
      char byte;
      const auto n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) flag->store(true);
    });
    return flag;
  }

  void preflight() {
    const auto& req = header_->get();
    if (!srv_.config.originAllowed(origin_)) return earlyReply(errorResponse(403, "Origin not allowed."));
    ApiResponse r;
    r.status = 204;
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    const auto requested = req[http::field::access_control_request_headers];
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           isHeaderList(requested) ? std::string(requested) : "authorization, content-type");
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    r.headers.emplace_back("Vary", "Access-Control-Request-Headers");
    // Chromium asks before a page reaches a loopback address.
    if (req["Access-Control-Request-Private-Network"] == "true")
      r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    earlyReply(std::move(r));
  }

  void upgrade() {
    if (!srv_.connections.take(ConnectionTable::Kind::unjoined, slot_.address(),
                               srv_.config.maxUnjoinedSocketsPerAddress))
      return reply(errorResponse(429, "Too many signalling sockets from your address are waiting to join a room."),
                   true);
    ConnectionSlot unjoined(&srv_.connections, ConnectionTable::Kind::unjoined, slot_.address());
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), srv_, std::move(slot_), std::move(unjoined),
                                          srv_.nextId++);
    ws->accept(header_->release());
  }

  // What every answer's head carries, streamed or whole; logs the answer.
  template <class Response>
  void prepareHead(Response& res, const ApiResponse& r, bool close) {
    res.set(http::field::server, "brivana-server");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : r.headers) res.insert(name, value);
    if (!origin_.empty() && srv_.config.originAllowed(origin_)) {
      res.set(http::field::access_control_allow_origin, origin_);
      res.insert(http::field::vary, "Origin");
    }
    res.keep_alive(!close);
    if (srv_.config.logRequests) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
      std::fprintf(stderr, "%s %s %d %lldms\n", method_.c_str(), printablePath(path_).c_str(), r.status,
                   static_cast<long long>(ms.count()));
    }
  }

  void reply(ApiResponse r, bool close = false) {
    releaseLargeSlot();
    close = close || !keepAlive_ || srv_.stopping;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), version_);
    if (r.status != 204 && r.rawBody) {
      res->set(http::field::content_type, r.rawContentType.empty() ? "application/octet-stream" : r.rawContentType);
      res->body() = std::move(*r.rawBody);
    } else if (r.status != 204) {
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = r.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    prepareHead(*res, r, close);
    res->prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
      if (ec || close) return self->shutdown();
      self->readHeader();
    });
  }

  // A streamed answer (`ChunkedAnswer`): its head, then its body as chunks, written in order.
  void beginStream(const ApiResponse& head) {
    streamClose_ = !keepAlive_ || srv_.stopping;
    http::response<http::empty_body> res{static_cast<http::status>(head.status), version_};
    res.set(http::field::content_type, head.rawContentType.empty() ? "application/octet-stream" : head.rawContentType);
    prepareHead(res, head, streamClose_);
    res.chunked(true);
    std::ostringstream text;
    text << res.base();
    sendOut(text.str());
  }

  void sendOut(std::string bytes) {
    if (streamFailed_) return;
    outgoing_.push_back(std::move(bytes));
    if (outgoing_.size() == 1) writeOut();
  }

  void writeOut() {
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, net::buffer(outgoing_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onOut(ec, n); });
  }

  void onOut(beast::error_code ec, std::size_t written);

  // The handler is done; `complete`: the whole answer went out, else the client must see it cut off.
  void finishStream(bool complete) {
    streamEnding_ = true;
    if (complete) sendOut("0\r\n\r\n");
    else streamClose_ = true;
    if (outgoing_.empty()) endStream();
  }

  void endStream() {
    streamEnding_ = false;
    answer_.reset();
    if (streamFailed_ || streamClose_) return shutdown();
    readHeader();
  }

  void shutdown() {
    releaseLargeSlot();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void releaseLargeSlot() {
    if (largeSlot_) {
      largeSlot_ = false;
      --srv_.largeBodies;
    }
  }

  HttpServer::Impl& srv_;
  beast::tcp_stream stream_;
  ConnectionSlot slot_;
  std::uint64_t id_;
  std::string client_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  RouteInfo route_;
  std::string method_, path_, origin_, token_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  std::optional<SessionInfo> session_;
  std::optional<ApiResponse> pending_;
  bool largeSlot_ = false;
  bool idle_ = false;
  bool awaitingHead_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;  // the request being handled: raised when it must stop
  // A streamed answer being written.
  std::weak_ptr<ChunkedAnswer> answer_;
  std::deque<std::string> outgoing_;
  bool streamClose_ = false, streamEnding_ = false, streamFailed_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The client's side of an answer a worker streams (the fal proxy): each piece goes to the session's
// strand framed as a chunk, in order. The worker waits while more than `kStreamWindow` is unwritten,
// and hears when the client has gone.
class ChunkedAnswer final : public AnswerStream {
 public:
  explicit ChunkedAnswer(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}

  bool begin(const ApiResponse& head) override {
    if (gone()) return false;
    begun_ = true;
    session_->onStrand([s = session_, head] { s->beginStream(head); });
    return true;
  }

  bool write(std::string piece) override {
    if (piece.empty()) return !gone();
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    std::string chunk = size + std::move(piece) + "\r\n";
    {
      std::unique_lock lock(mutex_);
      if (!drained_.wait_for(lock, kWriteTimeout, [&] { return gone_ || unwritten_ < kStreamWindow; }) || gone_)
        return false;
      unwritten_ += chunk.size();
    }
    session_->onStrand([s = session_, chunk = std::move(chunk)]() mutable { s->sendOut(std::move(chunk)); });
    return true;
  }

  // On the worker that streams.
  bool begun() const { return begun_; }

  // On the session's strand.
  void written(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    unwritten_ -= std::min(bytes, unwritten_);
    drained_.notify_all();
  }
  void clientGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    drained_.notify_all();
  }

 private:
  bool gone() {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  std::shared_ptr<HttpSession> session_;
  bool begun_ = false;
  std::mutex mutex_;
  std::condition_variable drained_;
  std::size_t unwritten_ = 0;
  bool gone_ = false;
};

void HttpSession::onOut(beast::error_code ec, std::size_t written) {
  auto answer = answer_.lock();
  if (ec) {
    streamFailed_ = true;
    outgoing_.clear();
    if (answer) answer->clientGone();
    if (cancel_) cancel_->store(true);  // the vendor's answer has nowhere to go
    return close();
  }
  if (answer) answer->written(written);
  outgoing_.pop_front();
  if (!outgoing_.empty()) return writeOut();
  if (streamEnding_) endStream();
}

void HttpSession::handleOn(net::thread_pool& pool, ApiRequest request, BoundedPool* bounded) {
  request.cancelled = watchForHangUp();
  // Only HTTP/1.1 clients take chunked answers.
  std::shared_ptr<ChunkedAnswer> answer;
  if (version_ >= 11) answer_ = answer = std::make_shared<ChunkedAnswer>(shared_from_this());
  net::post(pool, [self = shared_from_this(), request = std::move(request), bounded, answer]() mutable {
    request.answerStream = answer.get();
    ApiResponse response;
    {
      CancelScope scope(request.cancelled);
      response = self->srv_.api.handle(std::move(request));
    }
    if (bounded) bounded->done();
    const bool streamed = answer && answer->begun();
    answer.reset();
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), response = std::move(response), streamed]() mutable {
      if (streamed) return self->finishStream(response.streamed);
      self->answer_.reset();
      self->reply(std::move(response));
    });
  });
}

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      // Out of descriptors or memory: retrying at once would spin; give closing sockets a moment.
      acceptRetry.expires_after(100ms);
      acceptRetry.async_wait([this](beast::error_code waitError) {
        if (!waitError && acceptor.is_open()) accept();
      });
      return;
    }
    beast::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const std::string address = ignored ? std::string("unknown") : addressKey(remote);
    const char* refusal = nullptr;
    if (!connections.take(ConnectionTable::Kind::open, address, config.maxConnectionsPerAddress)) {
      refusal = "429 Too Many Requests\r\nRetry-After: 5|Too many connections from your address.";
    } else if (connections.open() > config.maxConnections && !evictOldestUnfinished()) {
      // Every slot holds a request being handled or a signalling socket.
      connections.release(ConnectionTable::Kind::open, address);
      refusal = "503 Service Unavailable\r\nRetry-After: 5|The server is at capacity.";
    }
    if (refusal) {
      // A short answer written without waiting, then the socket goes.
      const std::string_view text(refusal);
      const auto bar = text.find('|');
      const std::string body = "{\"error\":\"" + std::string(text.substr(bar + 1)) + "\"}";
      const std::string answer = "HTTP/1.1 " + std::string(text.substr(0, bar)) +
                                 "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      socket.non_blocking(true, ignored);
      socket.write_some(net::buffer(answer), ignored);
      socket.close(ignored);
    } else {
      // Signalling messages are small and latency-bound; Nagle would hold them back behind delayed ACKs.
      socket.set_option(tcp::no_delay(true), ignored);
      const auto id = nextId++;
      auto session = std::make_shared<HttpSession>(
          std::move(socket), *this, ConnectionSlot(&connections, ConnectionTable::Kind::open, address), id);
      {
        std::lock_guard guard(httpMutex);
        httpSessions[id] = session;
      }
      session->start();
    }
    accept();
  });
}

// Clients that open connections and send their heads slowly, or never, must not keep others out: at the
// cap the one that has waited longest makes room (its slot is free once it has closed).
bool HttpServer::Impl::evictOldestUnfinished() {
  std::shared_ptr<HttpSession> oldest;
  {
    std::lock_guard guard(httpMutex);
    while (!oldest && !awaitingHead.empty()) {
      oldest = awaitingHead.begin()->second.lock();
      awaitingHead.erase(awaitingHead.begin());
    }
  }
  if (!oldest) return false;
  oldest->evict();
  return true;
}

void Relay::add(MemberId member, std::weak_ptr<WsSession> socket) {
  std::lock_guard guard(mutex_);
  sockets_[member] = std::move(socket);
}

bool Relay::handle(MemberId from, const SignalRequest& request) {
  Writers writers;
  bool joined = false;
  {
    std::lock_guard guard(mutex_);
    queue(hub_.onRequest(from, request), writers);
    joined = hub_.joined(from);
  }
  for (auto& ws : writers) WsSession::startWriting(std::move(ws));
  return joined;
}

void Relay::remove(MemberId member) {
  Writers writers;
  {
    std::lock_guard guard(mutex_);
    sockets_.erase(member);
    queue(hub_.onClose(member), writers);
  }
  for (auto& ws : writers) WsSession::startWriting(std::move(ws));
}

void Relay::closeAll() {
  std::lock_guard guard(mutex_);
  for (auto& [_, weak] : sockets_)
    if (auto ws = weak.lock()) ws->postClose(websocket::close_code::going_away);
}

void Relay::queue(std::vector<Outbound> out, Writers& writers) {
  for (auto& o : out) {
    auto it = sockets_.find(o.to);
    if (it == sockets_.end()) continue;
    auto ws = it->second.lock();
    if (ws && ws->queue(std::move(o.text))) writers.push_back(std::move(ws));
  }
}

void HttpServer::Impl::beginStop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  signals.cancel(ignored);
  relay.closeAll();
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard guard(httpMutex);
    for (auto& [_, weak] : httpSessions)
      if (auto http = weak.lock()) open.push_back(std::move(http));
  }
  // Outside the lock: the last reference to a session may be among these, and its destructor takes the lock.
  for (auto& http : open) http->onServerStop();
  waitForDrain(std::chrono::steady_clock::now() + kDrainTime);
}

void HttpServer::Impl::waitForDrain(std::chrono::steady_clock::time_point deadline) {
  if (connections.open() == 0 || std::chrono::steady_clock::now() >= deadline) {
    ioc.stop();
    return;
  }
  drainTimer.expires_after(20ms);
  drainTimer.async_wait([this, deadline](beast::error_code) { waitForDrain(deadline); });
}

HttpServer::HttpServer(const ServerConfig& config, Api& api) : impl_(std::make_unique<Impl>(config, api)) {}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::listen() {
  const auto port = listenOn(impl_->acceptor, impl_->config.host, impl_->config.port);
  impl_->accept();
  return port;
}

void HttpServer::run() {
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < impl_->config.ioThreads; ++i) helpers.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : helpers) t.join();
}

void HttpServer::stop() {
  net::post(impl_->control, [impl = impl_.get()] { impl->beginStop(); });
}

void HttpServer::stopOnSignals() {
  server::stopOnSignals(impl_->signals, [impl = impl_.get()] { impl->beginStop(); });
}

}  // namespace brivana::server
