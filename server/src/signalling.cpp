#include "signalling.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json_limits.h"
#include "peer/room_code.h"

namespace brivana::server {

using nlohmann::json;

namespace {

std::string errorMessage(const std::string& message) {
  return json{{"type", "error"}, {"message", message}}.dump();
}

}  // namespace

std::size_t SignallingHub::membersOf(const std::string& roomId) const {
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? 0 : it->second.size();
}

void SignallingHub::leave(MemberId member, std::vector<Outbound>& out) {
  auto at = roomOf_.find(member);
  if (at == roomOf_.end()) return;
  const std::string roomId = at->second;
  roomOf_.erase(at);
  auto room = rooms_.find(roomId);
  if (room == rooms_.end()) return;
  auto& members = room->second;
  members.erase(std::remove(members.begin(), members.end(), member), members.end());
  const std::string left = json{{"type", "peer-left"}, {"roomId", roomId}}.dump();
  for (MemberId other : members) out.push_back({other, left});
  if (members.empty()) rooms_.erase(room);
}

std::vector<Outbound> SignallingHub::join(MemberId member, const std::string& roomId) {
  std::vector<Outbound> out;
  if (auto at = roomOf_.find(member); at != roomOf_.end()) {
    if (at->second == roomId) {
      out.push_back({member, json{{"type", "joined"}, {"roomId", roomId}, {"peerCount", membersOf(roomId)}}.dump()});
      return out;
    }
    leave(member, out);
  }
  auto& members = rooms_[roomId];
  if (members.size() >= kRoomCapacity) {
    out.push_back({member, errorMessage("Room " + roomId + " is full.")});
    return out;
  }
  const std::string joined = json{{"type", "peer-joined"}, {"roomId", roomId}}.dump();
  for (MemberId other : members) out.push_back({other, joined});
  members.push_back(member);
  roomOf_[member] = roomId;
  out.push_back({member, json{{"type", "joined"}, {"roomId", roomId}, {"peerCount", members.size()}}.dump()});
  return out;
}

std::vector<Outbound> SignallingHub::onMessage(MemberId from, std::string_view text) {
  // Text that is not a JSON object with a known type is ignored, as the studio does on its side;
  // so is text nested deeper than any message, whose relay would recurse once a level.
  if (nestedTooDeep(text)) return {};
  auto message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return {};
  const std::string kind = type->get<std::string>();

  if (kind == "join") {
    auto raw = message.find("roomId");
    std::optional<std::string> roomId;
    if (raw != message.end() && raw->is_string()) roomId = peer::normaliseRoomCode(raw->get_ref<const std::string&>());
    if (!roomId)
      return {{from, errorMessage("Invalid room code: use 1 to 12 letters and digits (no I, O, 0 or 1).")}};
    return join(from, *roomId);
  }

  const char* payloadField = kind == "offer" || kind == "answer" ? "sdp" : kind == "ice" ? "candidate" : nullptr;
  if (!payloadField) return {};
  auto payload = message.find(payloadField);
  if (payload == message.end() || payload->is_null()) return {};

  auto at = roomOf_.find(from);
  if (at == roomOf_.end()) return {{from, errorMessage("Join a room before sending " + kind + ".")}};
  const std::string& roomId = at->second;
  // Rebuilt rather than forwarded, so only the fields the peer reads travel and the room is the sender's own.
  const std::string relayed = json{{"type", kind}, {"roomId", roomId}, {payloadField, *payload}}.dump();
  std::vector<Outbound> out;
  for (MemberId other : rooms_[roomId])
    if (other != from) out.push_back({other, relayed});
  return out;
}

std::vector<Outbound> SignallingHub::onClose(MemberId member) {
  std::vector<Outbound> out;
  leave(member, out);
  return out;
}

}  // namespace brivana::server
