#pragma once
// The private peer room: two studios that join one room code see each other's live output.
// The backend relays the signalling over a WebSocket; the member that was there first offers,
// the one that joins answers. The rules and the room status live here; the shell holds the
// socket and the peer connection and reports what they do, by the ids this class gives them.
#include <optional>
#include <string>
#include <string_view>

#include "peer/peer_state.h"
#include "protocol/generated/peer.h"
#include "protocol/generated/view_model.h"
#include "protocol/json.h"
#include "runtime/runtime.h"

namespace brivana {

class LiveSession;
class Preferences;

class PeerLink {
 public:
  // Public STUN servers, tried in this order; there is no TURN server.
  static constexpr std::string_view kIceServers[] = {"stun:stun.l.google.com:19302",
                                                     "stun:stun1.l.google.com:19302"};

  PeerLink(Runtime& runtime, const LiveSession& live, const Preferences& preferences);
  const PeerState& state() const { return state_; }

  void onEvent(const protocol::JoinRoom& e);
  void onEvent(const protocol::LeaveRoom& e);
  void onEvent(const protocol::GenerateRoom& e);
  void onEvent(const protocol::ChangeRoomCode& e);
  void onEvent(const protocol::PeerSocketOpened& e);
  void onEvent(const protocol::PeerSocketFailed& e);
  void onEvent(const protocol::PeerSocketClosed& e);
  void onEvent(const protocol::PeerSocketMessage& e);
  void onEvent(const protocol::PeerLocalDescription& e);
  void onEvent(const protocol::PeerAnswerApplied& e);
  void onEvent(const protocol::PeerIceCandidate& e);
  void onEvent(const protocol::PeerRemoteTrack& e);
  void onEvent(const protocol::PeerConnectionStateChanged& e);

  // A fresh code in the code box (also once at start).
  void generateCode();
  // From now on the stream's tracks are what the peer receives.
  void replaceStream(const std::string& streamId);
  // Out of the room, as the user's Leave does: status "disconnected", no remote stream.
  void leaveRoom();

  // The normalised code of the room joined last ("" before the first join).
  const std::string& roomId() const { return roomId_; }
  // What the next connection sends: the live output pushed last, or the one at join.
  const std::optional<std::string>& localStream() const { return localStream_; }
  bool hasConnection() const { return connection_.has_value(); }

  void fillView(protocol::ViewModel& view) const;

 private:
  void join(std::optional<std::string> localStream);
  // Closes the connection and the socket; reports nothing and sends nothing.
  void leave();
  void closePeer();
  void setupPeer();
  void setStatus(RoomStatus status, std::string detail = {});
  void send(std::string_view type, std::string_view field, const Json& value);
  bool isSocket(const std::string& id) const { return socket_ == id; }
  bool isConnection(const std::string& id) const { return connection_ == id; }

  Runtime& runtime_;
  const LiveSession& live_;
  const Preferences& preferences_;
  PeerState state_;
  std::string roomId_;
  std::optional<std::string> localStream_;
  std::optional<std::string> socket_;      // from join to leave
  std::optional<std::string> connection_;  // from an offer or answer to its close
  int socketCount_ = 0;
  int connectionCount_ = 0;
};

}  // namespace brivana
