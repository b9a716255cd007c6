#include "peer/peer_link.h"

#include "backend/backend.h"
#include "peer/room_code.h"
#include "live/live_session.h"
#include "preferences/preferences.h"
#include "runtime/text.h"

namespace brivana {

namespace {
constexpr const char* kSocketPrefix = "peerSocket:";
constexpr const char* kConnectionPrefix = "peerConnection:";

// A field a message must carry: absent and null alike are missing.
const Json* required(const Json& message, const char* field) {
  auto it = message.find(field);
  return it == message.end() || it->is_null() ? nullptr : &*it;
}
}  // namespace

PeerLink::PeerLink(Runtime& runtime, const LiveSession& live, const Preferences& preferences)
    : runtime_(runtime), live_(live), preferences_(preferences) {}

// ---- the code box ----

void PeerLink::generateCode() { state_.roomCode = peer::generateRoomCode(runtime_.random()); }

void PeerLink::onEvent(const protocol::GenerateRoom&) { generateCode(); }

void PeerLink::onEvent(const protocol::ChangeRoomCode& e) { state_.roomCode = e.code; }

// ---- joining and leaving ----

void PeerLink::onEvent(const protocol::JoinRoom&) {
  if (trimmed(state_.roomCode).empty()) {
    runtime_.toast("Enter or generate a room code first", ToastTone::Info);
    return;
  }
  const auto& live = live_.state();
  join(live.outputStream);
}

void PeerLink::onEvent(const protocol::LeaveRoom&) { leaveRoom(); }

void PeerLink::leaveRoom() {
  leave();
  state_.roomStatus = RoomStatus::Disconnected;
  state_.roomDetail.clear();
  state_.remotePeerStream.reset();
}

// The server refuses a code it cannot take with an error the status shows, so the code is sent
// as the user typed it, only trimmed and upper-cased.
void PeerLink::join(std::optional<std::string> localStream) {
  leave();
  roomId_ = peer::upperCasedRoomCode(state_.roomCode);
  localStream_ = std::move(localStream);
  const std::string url = backend::webSocketBase(preferences_.state().settings.vpsUrl) + "/ws";
  setStatus(RoomStatus::Connecting, "Connecting to " + url);
  socket_ = kSocketPrefix + std::to_string(++socketCount_);
  runtime_.emit(protocol::PeerSocketOpen{*socket_, url});
}

void PeerLink::leave() {
  closePeer();
  if (socket_) runtime_.emit(protocol::PeerSocketClose{*socket_});
  socket_.reset();
}

void PeerLink::closePeer() {
  if (connection_) runtime_.emit(protocol::PeerConnectionClose{*connection_});
  connection_.reset();
}

void PeerLink::setupPeer() {
  closePeer();
  connection_ = kConnectionPrefix + std::to_string(++connectionCount_);
  runtime_.emit(protocol::PeerConnectionOpen{*connection_, {std::begin(kIceServers), std::end(kIceServers)}, localStream_});
}

void PeerLink::replaceStream(const std::string& streamId) {
  localStream_ = streamId;
  if (connection_) runtime_.emit(protocol::PeerReplaceStream{*connection_, streamId});
}

void PeerLink::setStatus(RoomStatus status, std::string detail) {
  state_.roomStatus = status;
  state_.roomDetail = std::move(detail);
}

// The shell drops what it is asked to send while the socket is not open.
void PeerLink::send(std::string_view type, std::string_view field, const Json& value) {
  if (!socket_) return;
  Json message = {{"type", type}, {"roomId", roomId_}};
  if (!field.empty()) message[std::string(field)] = value;
  runtime_.emit(protocol::PeerSocketSend{*socket_, jsonText(message)});
}

// ---- the socket ----

void PeerLink::onEvent(const protocol::PeerSocketOpened& e) {
  if (isSocket(e.socketId)) send("join", "", nullptr);
}

void PeerLink::onEvent(const protocol::PeerSocketFailed& e) {
  if (isSocket(e.socketId))
    setStatus(RoomStatus::Error, "Could not reach VPS signaling server. Check Settings -> VPS URL.");
}

// A socket that failed closes next; its error stays on show until the next join or leave.
void PeerLink::onEvent(const protocol::PeerSocketClosed& e) {
  if (isSocket(e.socketId) && state_.roomStatus != RoomStatus::Error) setStatus(RoomStatus::Disconnected);
}

void PeerLink::onEvent(const protocol::PeerSocketMessage& e) {
  if (!isSocket(e.socketId)) return;
  // Text that is not a JSON object, of a type not listed, or without its required field is
  // ignored.
  const auto message = parseJson(e.text);
  if (!message || !message->is_object()) return;
  const auto type = message->find("type");
  if (type == message->end() || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();

  if (kind == "joined") {
    const auto count = message->find("peerCount");
    const bool together = count != message->end() && count->is_number() && count->get<double>() > 1;
    setStatus(together ? RoomStatus::Connected : RoomStatus::Waiting, "Room " + roomId_ + " ready");
  } else if (kind == "peer-joined") {
    setupPeer();
    runtime_.emit(protocol::PeerCreateOffer{*connection_});
  } else if (kind == "offer") {
    if (const Json* sdp = required(*message, "sdp")) {
      setupPeer();
      runtime_.emit(protocol::PeerAnswerOffer{*connection_, *sdp});
    }
  } else if (kind == "answer") {
    if (const Json* sdp = required(*message, "sdp"); sdp && connection_)
      runtime_.emit(protocol::PeerApplyAnswer{*connection_, *sdp});
  } else if (kind == "ice") {
    if (const Json* candidate = required(*message, "candidate"); candidate && connection_)
      runtime_.emit(protocol::PeerAddIceCandidate{*connection_, *candidate});
  } else if (kind == "peer-left") {
    state_.remotePeerStream.reset();
    setStatus(RoomStatus::Waiting, "Peer left room");
    closePeer();
  } else if (kind == "error") {
    const auto text = message->find("message");
    const bool hasText = text != message->end() && text->is_string() && !text->get_ref<const std::string&>().empty();
    setStatus(RoomStatus::Error, hasText ? text->get<std::string>() : "Signaling error");
  }
}

// ---- the peer connection ----

void PeerLink::onEvent(const protocol::PeerLocalDescription& e) {
  if (!isConnection(e.connectionId) || !e.description.is_object()) return;
  const auto type = e.description.find("type");
  if (type != e.description.end() && (*type == "offer" || *type == "answer"))
    send(type->get_ref<const std::string&>(), "sdp", e.description);
}

void PeerLink::onEvent(const protocol::PeerAnswerApplied& e) {
  if (isConnection(e.connectionId)) setStatus(RoomStatus::Connected, "Peer connected");
}

void PeerLink::onEvent(const protocol::PeerIceCandidate& e) {
  if (isConnection(e.connectionId)) send("ice", "candidate", e.candidate);
}

void PeerLink::onEvent(const protocol::PeerRemoteTrack& e) {
  if (!isConnection(e.connectionId)) return;
  state_.remotePeerStream = e.stream.id;
  setStatus(RoomStatus::Connected, "Live peer stream active");
}

// No ICE restart: a dropped connection waits for the peers to meet again.
void PeerLink::onEvent(const protocol::PeerConnectionStateChanged& e) {
  if (!isConnection(e.connectionId)) return;
  using State = protocol::PeerConnectionState;
  if (e.state == State::Connected) {
    setStatus(RoomStatus::Connected, "Peer connected");
  } else if (e.state == State::Failed || e.state == State::Disconnected) {
    setStatus(RoomStatus::Waiting, "Reconnecting peer…");
  }
}

void PeerLink::fillView(protocol::ViewModel& view) const {
  view.roomCode = state_.roomCode;
  view.roomStatus = state_.roomStatus;
  view.roomDetail = state_.roomDetail;
  view.remotePeerStream = state_.remotePeerStream;
}

}  // namespace brivana
