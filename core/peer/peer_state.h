#pragma once
// The peer room as the studio shows it; PeerLink owns it.
#include <optional>
#include <string>

#include "protocol/generated/peer.h"

namespace brivana {

using protocol::RoomStatus;

struct PeerState {
  std::string roomCode;  // as generated or typed
  RoomStatus roomStatus = RoomStatus::Disconnected;
  std::string roomDetail;
  std::optional<std::string> remotePeerStream;  // stream handle
};

}  // namespace brivana
