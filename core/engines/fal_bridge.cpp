#include "engines/fal_bridge.h"

#include "backend/backend.h"

namespace brivana::engines {

namespace {

constexpr const char* kIceOwner = "falBridgeIce";
constexpr const char* kOfferOwner = "falBridgeOffer";
constexpr const char* kHeartbeatOwner = "falBridgeHeartbeat";
constexpr const char* kHeartbeatTimer = "falBridgeHeartbeatTimer";
constexpr const char* kNegotiationTimer = "falBridgeNegotiation";

constexpr const char* kConnectionFailed = "Eden Live WebRTC connection failed";

// Where the app's servers are unknown: a public STUN server still finds the way out of most NATs.
const std::vector<protocol::IceServer>& publicStun() {
  static const std::vector<protocol::IceServer> servers{{{"stun:stun.l.google.com:19302"}, std::nullopt, std::nullopt}};
  return servers;
}

std::optional<std::string> reasonIn(const Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  if (value.is_array() && !value.empty() && value.front().is_object()) {
    const std::string msg = textField(value.front(), "msg");
    if (!msg.empty()) return msg;
  }
  return std::nullopt;
}

std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<std::string> falErrorText(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  for (const char* key : {"error", "message", "detail"})
    if (const auto found = body.find(key); found != body.end())
      if (auto reason = reasonIn(*found)) return reason;
  return std::nullopt;
}

std::vector<protocol::IceServer> readIceServers(const Json& answer) {
  std::vector<protocol::IceServer> servers;
  const auto list = answer.is_object() ? answer.find("ice_servers") : answer.end();
  if (list == answer.end() || !list->is_array()) return servers;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    protocol::IceServer server;
    const auto urls = entry.find("urls");
    if (urls != entry.end() && urls->is_string()) server.urls.push_back(urls->get<std::string>());
    if (urls != entry.end() && urls->is_array())
      for (const auto& url : *urls)
        if (url.is_string()) server.urls.push_back(url.get<std::string>());
    if (server.urls.empty()) continue;
    server.username = optionalText(entry, "username");
    server.credential = optionalText(entry, "credential");
    servers.push_back(std::move(server));
  }
  return servers;
}

FalBridge::FalBridge(Runtime& runtime, Callbacks callbacks) : runtime_(runtime), callbacks_(std::move(callbacks)) {
  runtime.requests().own(kIceOwner, [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onIceAnswered(sequence, e); });
  runtime.requests().own(kOfferOwner,
                         [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onOfferAnswered(sequence, e); });
  runtime.requests().own(kHeartbeatOwner, [this](std::uint64_t sequence, const protocol::HttpResponse&) { onHeartbeatAnswered(sequence); });
  runtime.timers().own(kHeartbeatTimer, [this](std::uint64_t sequence, const protocol::TimerFired&) {
    if (runtime_.timers().isNewest(kHeartbeatTimer, sequence)) onHeartbeatDue();
  });
  runtime.timers().own(kNegotiationTimer, [this](std::uint64_t sequence, const protocol::TimerFired&) { onNegotiationTimeout(sequence); });
}

void FalBridge::open(int generation, int session, Target target) {
  end();
  session_ = Session{};
  session_->generation = generation;
  session_->number = session;
  session_->target = std::move(target);
  session_->negotiationTimer = runtime_.timers().next(kNegotiationTimer);
  runtime_.emit(protocol::TimerStart{session_->negotiationTimer, session_->target.negotiationTimeoutMs, false});
  session_->pendingRequest = post(kIceOwner, std::string(kFalRunUrl) + "/" + session_->target.endpointId + "/ice", Json::object());
}

// A call to fal through the studio backend's proxy, which adds the server's fal key; the studio's
// own bearer token only lets the proxy know who asks.
std::string FalBridge::post(const char* owner, const std::string& target, Json body) {
  const std::string requestId = runtime_.requests().next(owner);
  auto request = backend::makeRequest(requestId, "POST", session_->target.base, protocol::endpoints::FalProxy::row.path,
                                      std::optional<Json>(std::move(body)),
                                      nonEmpty(session_->target.authToken), {backend::Auth::Bearer, backend::TokenAbsent::OmitHeader});
  request.headers["x-fal-target-url"] = target;
  runtime_.emit(std::move(request));
  return requestId;
}

void FalBridge::onIceAnswered(std::uint64_t sequence, const protocol::HttpResponse& e) {
  if (!session_ || session_->phase != Phase::Ice || !runtime_.requests().isNewest(kIceOwner, sequence)) return;
  session_->pendingRequest.reset();
  auto servers = backend::isSuccessStatus(e.status) ? readIceServers(backend::readJsonBody(e.body)) : std::vector<protocol::IceServer>{};
  if (servers.empty()) servers = publicStun();
  session_->phase = Phase::Gathering;
  runtime_.emit(protocol::EdenOpen{session_->generation, session_->number, std::move(servers), kControlChannelLabel,
                                   kGatheringQuietMs, kGatheringMaxMs});
}

void FalBridge::onEvent(const protocol::EdenOffer& e) {
  if (!holds(e.session) || session_->phase != Phase::Gathering) return;
  session_->phase = Phase::Offering;
  session_->pendingRequest = post(kOfferOwner, std::string(kFalBridgeUrl) + "/session",
       Json{{"app_id", session_->target.endpointId}, {"sdp", e.sdp}, {"type", "offer"}});
}

void FalBridge::onOfferAnswered(std::uint64_t sequence, const protocol::HttpResponse& e) {
  if (!session_ || session_->phase != Phase::Offering || !runtime_.requests().isNewest(kOfferOwner, sequence)) return;
  session_->pendingRequest.reset();
  const Json body = backend::readJsonBody(e.body);
  const std::string sdp = textField(body, "sdp");
  if (!backend::isSuccessStatus(e.status) || sdp.empty())
    return failOpening(falErrorText(body).value_or("Eden Live session refused (" + std::to_string(e.status) + ")"));
  session_->phase = Phase::Connecting;
  if (auto id = textField(body, "session_id"); !id.empty()) {
    session_->sessionId = std::move(id);
    session_->heartbeatTimer = runtime_.timers().next(kHeartbeatTimer);
    runtime_.emit(protocol::TimerStart{*session_->heartbeatTimer, kBridgeHeartbeatMs, true});
  }
  runtime_.emit(protocol::EdenAnswer{session_->number, sdp});
}

// Gaps are tolerated: a tick is skipped while the last heartbeat is unanswered, and a refused one
// changes nothing.
void FalBridge::onHeartbeatDue() {
  if (!session_ || !session_->sessionId || session_->heartbeatInFlight) return;
  session_->heartbeatInFlight = true;
  post(kHeartbeatOwner, std::string(kFalBridgeUrl) + "/session/heartbeat", Json{{"session_id", *session_->sessionId}});
}

void FalBridge::onHeartbeatAnswered(std::uint64_t sequence) {
  if (session_ && runtime_.requests().isNewest(kHeartbeatOwner, sequence)) session_->heartbeatInFlight = false;
}

void FalBridge::onNegotiationTimeout(std::uint64_t sequence) {
  if (!session_ || session_->phase == Phase::Live || !runtime_.timers().isNewest(kNegotiationTimer, sequence)) return;
  failOpening("Eden Live session negotiation timed out");
}

void FalBridge::onEvent(const protocol::EdenPeerState& e) {
  if (!holds(e.session)) return;
  session_->connected = e.state == protocol::PeerConnectionState::Connected;
  const bool lost = e.state == protocol::PeerConnectionState::Failed || e.state == protocol::PeerConnectionState::Closed;
  if (session_->phase != Phase::Live) {
    if (lost) return failOpening(kConnectionFailed);
    if (session_->connected && session_->phase == Phase::Connecting) {
      session_->phase = Phase::Live;
      runtime_.emit(protocol::TimerCancel{session_->negotiationTimer});
      runtime_.timers().supersede(kNegotiationTimer);
      const int number = session_->number;
      callbacks_.state(number, BridgeState::Live);
      if (holds(number)) callbacks_.ready(number, true, "");
    }
    return;
  }
  if (e.state == protocol::PeerConnectionState::Failed) endLive(BridgeState::Failed, kConnectionFailed);
  if (e.state == protocol::PeerConnectionState::Closed) endLive(BridgeState::Closed, std::nullopt);
}

// A channel that goes while the connection still says "connected" leaves a session that can no
// longer be steered: it ends as a failed one.
void FalBridge::onEvent(const protocol::EdenChannelState& e) {
  if (!holds(e.session)) return;
  if (e.state == protocol::ControlChannelState::Open) {
    session_->channelOpen = true;
    while (holds(e.session) && !session_->held.empty()) {
      Json message = std::move(session_->held.front());
      session_->held.pop_front();
      runtime_.emit(protocol::EdenSend{session_->number, std::move(message)});
    }
    return;
  }
  session_->channelOpen = false;
  if (!session_->connected) return;
  if (session_->phase == Phase::Live) return endLive(BridgeState::Failed, "");
  failOpening(kConnectionFailed);
}

void FalBridge::onEvent(const protocol::EdenSessionData& e) {
  if (holds(e.session)) callbacks_.data(e.session, e.text);
}

// Also for a session it no longer holds: the stream decides whether to keep or release it.
void FalBridge::onEvent(const protocol::EdenSessionMedia& e) { callbacks_.media(e.session, e.stream); }

void FalBridge::onEvent(const protocol::EdenSessionError& e) {
  if (!holds(e.session)) return;
  if (session_->phase != Phase::Live) return failOpening(e.message.empty() ? kConnectionFailed : e.message);
  callbacks_.error(e.session, e.message);
}

void FalBridge::send(int session, Json message) {
  if (!holds(session)) return;
  if (session_->channelOpen) return runtime_.emit(protocol::EdenSend{session, std::move(message)});
  if (session_->held.size() == kControlQueueLimit) session_->held.pop_front();
  session_->held.push_back(std::move(message));
}

void FalBridge::close(int session) {
  if (holds(session)) end();
}

void FalBridge::failOpening(const std::string& message) {
  const int number = session_->number;
  end();
  callbacks_.state(number, BridgeState::Failed);
  callbacks_.ready(number, false, message);
}

void FalBridge::endLive(BridgeState state, std::optional<std::string> error) {
  const int number = session_->number;
  end();
  if (error) callbacks_.error(number, *error);
  callbacks_.state(number, state);
}

void FalBridge::end() {
  if (!session_) return;
  if (session_->pendingRequest) runtime_.emit(protocol::HttpCancel{*session_->pendingRequest});
  for (const char* owner : {kIceOwner, kOfferOwner, kHeartbeatOwner}) runtime_.requests().supersede(owner);
  if (session_->phase != Phase::Live) runtime_.emit(protocol::TimerCancel{session_->negotiationTimer});
  runtime_.timers().supersede(kNegotiationTimer);
  if (session_->heartbeatTimer) runtime_.emit(protocol::TimerCancel{*session_->heartbeatTimer});
  runtime_.timers().supersede(kHeartbeatTimer);
  if (session_->phase != Phase::Ice) runtime_.emit(protocol::EdenClose{session_->number});
  session_.reset();
}

}  // namespace brivana::engines
