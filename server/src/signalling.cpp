#include "signalling.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json_limits.h"
#include "json_scan.h"
#include "peer/room_code.h"

namespace brivana::server {

using nlohmann::json;

namespace {

using Text = std::shared_ptr<const std::string>;

Text shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

Text errorMessage(const std::string& message) { return shared(json{{"type", "error"}, {"message", message}}.dump()); }

// A JSON string's text as written between its quotes (already validated), decoded: escapes are rare, so
// only those go through the parser; the rest is checked UTF-8 that reads as it is written.
std::string unescaped(std::string_view written) {
  if (written.find('\\') == std::string_view::npos) return std::string(written);
  return json::parse("\"" + std::string(written) + "\"").get<std::string>();
}

// Whether a member's key, as written, is `key`.
bool keyIs(std::string_view written, std::string_view key) {
  return written.find('\\') == std::string_view::npos ? written == key : unescaped(written) == key;
}

// A member's value when it is a JSON string, decoded; none for any other value.
std::optional<std::string> stringValue(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->front() != '"') return std::nullopt;
  return unescaped(value->substr(1, value->size() - 2));
}

// `text` as a JSON string. Room codes seldom hold a character that needs escaping, so most are quoted as
// they are, which is what the serialiser would write.
void appendJsonString(std::string& out, std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (!plain) {
    out += json(std::string(text)).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// The field of a relayed message that carries its payload; none for a type that is not relayed.
const char* payloadField(std::string_view type) {
  return type == "offer" || type == "answer" ? "sdp" : type == "ice" ? "candidate" : nullptr;
}

}  // namespace

std::size_t SignallingHub::membersOf(const std::string& roomId) const {
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? 0 : it->second.size();
}

void SignallingHub::leave(MemberId member, std::vector<Outbound>& out) {
  auto at = roomOf_.find(member);
  if (at == roomOf_.end()) return;
  Room& room = *at->second;
  roomOf_.erase(at);
  auto& members = room.second;
  members.erase(std::remove(members.begin(), members.end(), member), members.end());
  const Text left = shared(json{{"type", "peer-left"}, {"roomId", room.first}}.dump());
  for (MemberId other : members) out.push_back({other, left});
  if (members.empty()) rooms_.erase(rooms_.find(room.first));
}

std::vector<Outbound> SignallingHub::join(MemberId member, const std::string& roomId) {
  std::vector<Outbound> out;
  if (auto at = roomOf_.find(member); at != roomOf_.end()) {
    if (at->second->first == roomId) {
      const std::size_t peerCount = at->second->second.size();
      out.push_back({member, shared(json{{"type", "joined"}, {"roomId", roomId}, {"peerCount", peerCount}}.dump())});
      return out;
    }
    leave(member, out);
  }
  Room& room = *rooms_.try_emplace(roomId).first;
  auto& members = room.second;
  if (members.size() >= kRoomCapacity) {
    out.push_back({member, errorMessage("Room " + roomId + " is full.")});
    return out;
  }
  const Text joined = shared(json{{"type", "peer-joined"}, {"roomId", roomId}}.dump());
  for (MemberId other : members) out.push_back({other, joined});
  members.push_back(member);
  roomOf_[member] = &room;
  out.push_back({member, shared(json{{"type", "joined"}, {"roomId", roomId}, {"peerCount", members.size()}}.dump())});
  return out;
}

SignalRequest SignallingHub::decode(std::string_view text) {
  // Text that is not a JSON object with a known type is ignored, as the studio does on its side;
  // so is text nested deeper than any message. One validating pass finds the members: only the
  // short ones are decoded, and the payload travels on as the text it came in.
  SignalRequest request;
  const auto members = scanJsonObject(text, kMaxJsonDepth);
  if (!members) return request;
  auto member = [&](std::string_view key) -> std::optional<std::string_view> {
    // The last of repeated keys counts, as with the document parser.
    for (auto m = members->rbegin(); m != members->rend(); ++m)
      if (keyIs(m->key, key)) return m->value;
    return std::nullopt;
  };
  const auto type = stringValue(member("type"));
  if (!type) return request;

  if (*type == "join") {
    const auto raw = stringValue(member("roomId"));
    const auto roomId = raw ? peer::normaliseRoomCode(*raw) : std::nullopt;
    request.kind = roomId ? SignalRequest::Kind::join : SignalRequest::Kind::invalidRoom;
    request.roomId = roomId.value_or("");
    return request;
  }
  const char* field = payloadField(*type);
  if (!field) return request;
  const auto payload = member(field);
  if (!payload || *payload == "null") return request;
  request.kind = SignalRequest::Kind::relay;
  request.type = *type;
  request.payload = *payload;
  return request;
}

std::vector<Outbound> SignallingHub::onRequest(MemberId from, const SignalRequest& request) {
  switch (request.kind) {
    case SignalRequest::Kind::ignored:
      return {};
    case SignalRequest::Kind::invalidRoom:
      return {{from, errorMessage("Invalid room code: use 1 to 12 characters without spaces.")}};
    case SignalRequest::Kind::join:
      return join(from, request.roomId);
    case SignalRequest::Kind::relay:
      break;
  }
  auto at = roomOf_.find(from);
  if (at == roomOf_.end()) return {{from, errorMessage("Join a room before sending " + request.type + ".")}};
  const auto& [roomId, members] = *at->second;
  // Rebuilt rather than forwarded, so only the fields the peer reads travel and the room is the sender's own.
  // The type is one of three plain words and the payload is JSON already; a room code may hold any
  // visible character, so it is escaped. Built in one piece, once for all the members it goes to.
  const std::string_view field = payloadField(request.type);
  auto relayed = std::make_shared<std::string>();
  relayed->reserve(request.type.size() + roomId.size() + field.size() + request.payload.size() + 32);
  relayed->append("{\"type\":\"").append(request.type).append("\",\"roomId\":");
  appendJsonString(*relayed, roomId);
  relayed->append(",\"").append(field).append("\":").append(request.payload).append("}");
  const Text text = std::move(relayed);
  std::vector<Outbound> out;
  for (MemberId other : members)
    if (other != from) out.push_back({other, text});
  return out;
}

std::vector<Outbound> SignallingHub::onClose(MemberId member) {
  std::vector<Outbound> out;
  leave(member, out);
  return out;
}

}  // namespace brivana::server
