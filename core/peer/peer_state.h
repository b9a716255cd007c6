#pragma once
// The peer room as the studio knows it. The PeerLink subsystem will own this slice; until it
// arrives the studio holds it.
#include <optional>
#include <string>

#include "protocol/generated/peer.h"

namespace brivana {

using protocol::RoomStatus;

struct PeerState {
  std::string roomCode;
  RoomStatus roomStatus = RoomStatus::Disconnected;
  std::string roomDetail;
  std::optional<std::string> remotePeerStream;
};

}  // namespace brivana
