#include "worker_server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <unordered_map>

#include <sodium.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "connection_limits.h"
#include "listener.h"

namespace brivana::worker {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kBodyTimeout = 60s;
constexpr auto kWriteTimeout = 30s;
// Each received picture gets one answer and the studio keeps few unanswered, so a longer queue
// means a studio that stopped reading.
constexpr std::size_t kMaxQueuedAnswers = 32;
// Text answers: each still counts as the answer to one picture in the studio's flow control.
constexpr const char* kSkippedAnswer = "skipped";

std::string printablePath(const std::string& path) {
  std::string out;
  for (char c : path.substr(0, 120)) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
  return out;
}

// Compared as BLAKE2b digests, so that neither the bytes nor the length of the token show in the
// time the comparison takes.
bool sameToken(std::string_view given, std::string_view token) {
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

// The token a request carries: its bearer header, else the "token" query parameter (a browser's
// WebSocket cannot send headers). Tokens are of URL-safe characters, so none is escaped.
std::string_view tokenOf(const http::request<http::empty_body>& req) {
  constexpr std::string_view bearer = "Bearer ";
  const std::string_view authorization = req[http::field::authorization];
  if (authorization.size() > bearer.size() && authorization.starts_with(bearer))
    return authorization.substr(bearer.size());
  std::string_view target = req.target();
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  for (auto query = target.substr(question + 1); !query.empty();) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    if (pair.starts_with("token=")) return pair.substr(6);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return {};
}

}  // namespace

class StreamSession;
class HttpSession;

struct WorkerServer::Impl {
  Impl(WorkerServerConfig c, WorkerApi& a, StudioSession& s)
      : config(std::move(c)),
        api(a),
        session(s),
        pool(std::max<std::size_t>(config.processingThreads, 1)) {}
  ~Impl() {
    pool.stop();
    pool.join();
  }

  void accept();
  void beginStop();

  WorkerServerConfig config;
  WorkerApi& api;
  StudioSession& session;
  server::ConnectionTable connections;
  std::unordered_map<std::uint64_t, std::weak_ptr<StreamSession>> streams;  // IO thread only
  std::unordered_map<std::uint64_t, std::weak_ptr<HttpSession>> https;      // IO thread only
  std::uint64_t nextId = 1;
  bool stopping = false;

  // The io_context outlives the pool, so work finishing there can still post its answer back.
  net::io_context ioc{1};
  net::thread_pool pool;
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc};
};

class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  StreamSession(tcp::socket&& socket, WorkerServer::Impl& srv, server::ConnectionSlot slot,
                std::uint64_t id)
      : ws_(std::move(socket)), srv_(srv), slot_(std::move(slot)), id_(id) {}

  // Normally the claim went when the socket ended; this covers a session dropped with the IO loop.
  ~StreamSession() {
    if (stream_) srv_.session.endStream(*stream_);
  }

  // `stream` is this socket's claim on the studio session, taken before the upgrade was accepted.
  void accept(http::request<http::empty_body> req, std::uint64_t stream) {
    stream_ = stream;
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 10s;
    t.idle_timeout = srv_.config.streamIdleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(srv_.api.limits().maxStreamPicture);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "brivana-worker"); }));
    ws_.async_accept(req,
                     [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void close() {
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return gone();
    if (srv_.stopping) close();
    if (srv_.config.logRequests)
      std::fprintf(stderr, "stream %llu opened\n", static_cast<unsigned long long>(id_));
    srv_.streams[id_] = weak_from_this();
    read();
  }

  void read() {
    ws_.async_read(
        in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      if (srv_.config.logRequests)
        std::fprintf(stderr, "stream %llu ended: %s\n", static_cast<unsigned long long>(id_),
                     ec.message().c_str());
      return gone();
    }
    std::string message = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (ws_.got_text()) {
      // "mode:" + name follows the studio's switch; the same switch also arrives over HTTP.
      if (message.starts_with("mode:"))
        if (auto mode = parseMode(std::string_view(message).substr(5))) srv_.session.setMode(*mode);
    } else if (processing_) {
      // Only the newest waiting picture is worth processing; the one it overtakes is answered at
      // once.
      if (waiting_) send(kSkippedAnswer, false);
      waiting_ = std::move(message);
    } else {
      process(std::move(message));
    }
    read();
  }

  void process(std::string picture) {
    processing_ = true;
    net::post(srv_.pool, [self = shared_from_this(), picture = std::move(picture)] {
      auto [answer, binary] = self->answerFor(picture);
      net::post(self->ws_.get_executor(), [self, answer = std::move(answer), binary]() mutable {
        self->processing_ = false;
        self->send(std::move(answer), binary);
        if (self->waiting_) {
          auto next = std::move(*self->waiting_);
          self->waiting_.reset();
          self->process(std::move(next));
        }
      });
    });
  }

  // On a pool thread; this stream's pictures never overlap.
  std::pair<std::string, bool> answerFor(const std::string& picture) {
    try {
      const auto decoded = decodeWebp(picture, srv_.api.limits().picture);
      if (decoded.bgr.empty()) return {"error: " + decoded.error, false};
      if (!processor_) processor_.emplace(FaceFinder(srv_.config.cascadeDir));
      const auto state = srv_.session.snapshot();
      return {encodeWebp(processor_->process(decoded.bgr, state.mode, state.avatar),
                         srv_.config.answerQuality),
              true};
    } catch (const std::exception& e) {
      std::fprintf(stderr, "stream %llu: %s\n", static_cast<unsigned long long>(id_), e.what());
      return {"error: The worker could not process the picture.", false};
    }
  }

  void send(std::string message, bool binary) {
    if (closing_ || !stream_) return;
    if (out_.size() >= kMaxQueuedAnswers) return abort();
    out_.emplace_back(std::move(message), binary);
    if (out_.size() == 1) writeNext();
  }

  void writeNext() {
    ws_.binary(out_.front().second);
    ws_.async_write(net::buffer(out_.front().first),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->gone();
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->writeNext();
                    });
  }

  void abort() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // The stream's claim and its tracker go exactly once, however the socket ended.
  void gone() {
    if (!stream_) return;
    srv_.session.endStream(*std::exchange(stream_, std::nullopt));
    srv_.streams.erase(id_);
    out_.clear();
    waiting_.reset();
  }

  websocket::stream<beast::tcp_stream> ws_;
  WorkerServer::Impl& srv_;
  server::ConnectionSlot slot_;
  std::uint64_t id_;
  std::optional<std::uint64_t> stream_;
  beast::flat_buffer in_;
  std::deque<std::pair<std::string, bool>> out_;
  bool processing_ = false;
  std::optional<std::string> waiting_;
  std::optional<PictureProcessor> processor_;  // pool threads, one picture at a time
  bool closing_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, WorkerServer::Impl& srv, server::ConnectionSlot slot)
      : srv_(srv), stream_(std::move(socket)), slot_(std::move(slot)) {}
  void start() { readHeader(); }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void readHeader() {
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    header_->body_limit(boost::none);  // each route's limit applies once the path is known
    stream_.expires_after(srv_.config.headerTimeout);
    http::async_read_header(
        stream_, buffer_, *header_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit)
        return reply(detailResponse(431, "The request headers are too large."), true);
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return reply(detailResponse(400, "Malformed HTTP request."), true);
      return shutdown();
    }
    started_ = std::chrono::steady_clock::now();
    const auto& req = header_->get();
    version_ = req.version();
    method_ = std::string(req.method_string());
    const std::string target(req.target());
    path_ = target.substr(0, target.find('?'));
    keepAlive_ = req.keep_alive();
    if (srv_.stopping) return reply(detailResponse(503, "The worker is shutting down."), true);
    // A page of another site must not drive the user's worker, whatever it learnt.
    origin_ = std::string(req[http::field::origin]);
    if (!origin_.empty() && !server::originListed(srv_.config.allowedOrigins, origin_)) {
      origin_.clear();
      return reply(detailResponse(403, "Only the studio may use this worker."), true);
    }
    // Browsers send the studio's bodies with a length; without one the end of a body could be
    // misread.
    if (req.find(http::field::transfer_encoding) != req.end())
      return reply(detailResponse(400, "Send the request body with a Content-Length."), true);
    // A preflight carries no body; one that does is not read, so the connection cannot be reused.
    if (req.method() == http::verb::options)
      return reply({204, nullptr}, !header_->is_done(), true);
    // Preflights carry no credentials; everything else needs the token the backend hands out.
    if (!sameToken(tokenOf(req), srv_.config.token))
      return reply(detailResponse(401,
                                  "This worker answers only requests with its access token, "
                                  "which the studio's backend hands out with its address."),
                   true);
    if (websocket::is_upgrade(req)) return upgrade();

    route_ = srv_.api.route(method_, path_);
    if (!route_.known) return reply(detailResponse(404, "Not found."), true);
    if (!route_.methodAllowed)
      return reply(
          detailResponse(405, "Use " + route_.allow + " for " + printablePath(path_) + "."), true);
    const auto length = header_->content_length();
    if (length && *length > route_.bodyLimit)
      return reply(detailResponse(413, "The request body is larger than " +
                                           std::to_string(route_.bodyLimit) + " bytes."),
                   true);
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Command-line clients wait for this before an upload.
      auto interim =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
      stream_.expires_after(kWriteTimeout);
      return http::async_write(
          stream_, *interim,
          [self = shared_from_this(), interim](beast::error_code ec, std::size_t) {
            if (ec) return self->shutdown();
            self->readBody();
          });
    }
    readBody();
  }

  void readBody() {
    body_.emplace(std::move(*header_));
    body_->body_limit(route_.bodyLimit);
    stream_.expires_after(kBodyTimeout);
    http::async_read(
        stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec == http::error::body_limit)
            return self->reply(
                detailResponse(413, "The request body is larger than " +
                                        std::to_string(self->route_.bodyLimit) + " bytes."),
                true);
          if (ec) return self->shutdown();
          self->handle();
        });
  }

  void handle() {
    auto& req = body_->get();
    WorkerRequest request{method_, path_, std::string(req[http::field::content_type]),
                          std::move(req.body())};
    net::post(srv_.pool, [self = shared_from_this(), request = std::move(request)] {
      // Whatever a decoder or the face search throws ends this request, never the worker.
      WorkerResponse response;
      try {
        response = self->srv_.api.handle(request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s: %s\n", request.method.c_str(),
                     printablePath(request.path).c_str(), e.what());
        response = detailResponse(500, "The worker could not handle the request.");
      }
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->reply(std::move(response));
      });
    });
  }

  void upgrade() {
    if (path_ != "/ws/stream") return reply(detailResponse(404, "Not found."), true);
    // The claim is taken before the socket moves, so a second studio still gets a readable answer.
    auto target = std::make_shared<std::weak_ptr<StreamSession>>();
    const auto stream = srv_.session.beginStream([target, executor = srv_.ioc.get_executor()] {
      net::post(executor, [target] {
        if (auto ws = target->lock()) ws->close();
      });
    });
    if (!stream)
      return reply(detailResponse(409, "This worker is already streaming to another studio."),
                   true);
    auto ws = std::make_shared<StreamSession>(stream_.release_socket(), srv_, std::move(slot_),
                                              srv_.nextId++);
    *target = ws;
    ws->accept(header_->release(), *stream);
  }

  void reply(WorkerResponse r, bool close = false, bool preflight = false) {
    close = close || !keepAlive_ || srv_.stopping;
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(r.status), version_);
    res->set(http::field::server, "brivana-worker");
    res->set(http::field::cache_control, "no-store");
    // Only the studio's own origin is named; requests from others were refused before.
    res->set(http::field::vary, "Origin");
    if (!origin_.empty()) res->set(http::field::access_control_allow_origin, origin_);
    if (preflight) {
      res->set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
      res->set(http::field::access_control_allow_headers, "authorization, content-type");
      res->set(http::field::access_control_max_age, "600");
      // Chromium asks before a page reaches a loopback or private address.
      res->set("Access-Control-Allow-Private-Network", "true");
    }
    if (r.status != 204) {
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = r.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    res->keep_alive(!close);
    res->prepare_payload();
    if (srv_.config.logRequests) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started_);
      std::fprintf(stderr, "%s %s %d %lldms\n", method_.c_str(), printablePath(path_).c_str(),
                   r.status, static_cast<long long>(ms.count()));
    }
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
                        if (ec || close) return self->shutdown();
                        self->readHeader();
                      });
  }

  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  WorkerServer::Impl& srv_;
  beast::tcp_stream stream_;
  server::ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  WorkerRoute route_;
  std::string method_, path_;
  std::string origin_;  // the request's Origin, once found allowed
  unsigned version_ = 11;
  bool keepAlive_ = true;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

void WorkerServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (acceptor.is_open()) accept();
      return;
    }
    beast::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const std::string address = ignored ? std::string("unknown") : server::addressKey(remote);
    if (connections.open() >= config.maxConnections ||
        !connections.take(server::ConnectionTable::Kind::open, address,
                          config.maxConnectionsPerAddress)) {
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), ignored);
      std::erase_if(https, [](const auto& entry) { return entry.second.expired(); });
      const auto id = nextId++;
      auto session = std::make_shared<HttpSession>(
          std::move(socket), *this,
          server::ConnectionSlot(&connections, server::ConnectionTable::Kind::open, address));
      https[id] = session;
      session->start();
    }
    accept();
  });
}

void WorkerServer::Impl::beginStop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  for (auto& [_, weak] : streams)
    if (auto s = weak.lock()) s->close();
  for (auto& [_, weak] : https)
    if (auto h = weak.lock()) h->close();
  // Closing handshakes get a moment; then the loop ends whatever is left.
  auto timer = std::make_shared<net::steady_timer>(ioc, 500ms);
  timer->async_wait([this, timer](beast::error_code) { ioc.stop(); });
}

WorkerServer::WorkerServer(WorkerServerConfig config, WorkerApi& api, StudioSession& session) {
  // There is no token by default: a worker without one would serve anyone who reaches its port.
  if (config.token.empty()) throw std::invalid_argument("the worker needs an access token");
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  impl_ = std::make_unique<Impl>(std::move(config), api, session);
}

WorkerServer::~WorkerServer() = default;

std::uint16_t WorkerServer::listen() {
  const auto port = server::listenOn(impl_->acceptor, impl_->config.host, impl_->config.port);
  impl_->accept();
  return port;
}

void WorkerServer::run() {
  impl_->ioc.run();
}

void WorkerServer::stop() {
  net::post(impl_->ioc, [impl = impl_.get()] { impl->beginStop(); });
}

void WorkerServer::stopOnSignals() {
  server::stopOnSignals(impl_->signals, [impl = impl_.get()] { impl->beginStop(); });
}

}  // namespace brivana::worker
