#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brivana::server {

using MemberId = std::uint64_t;

// A message to deliver. Every member a message goes to shares its one text, which nobody changes again.
struct Outbound {
  MemberId to;
  std::shared_ptr<const std::string> text;
};

// One client message as read, before any room is looked at: `decode` does the costly JSON work and
// needs no state, so it can run on whichever thread read the message. The request refers to the text
// it was decoded from, which must outlive it.
struct SignalRequest {
  enum class Kind { ignored, join, invalidRoom, relay };
  Kind kind = Kind::ignored;
  std::string roomId;   // join: the normalised code
  std::string type;     // relay: "offer", "answer" or "ice"
  std::string_view payload;  // relay: the "sdp" or "candidate" value as JSON text, within the decoded text
};

// Room membership and relay rules of the peer signalling, free of sockets: each call takes one
// event of one member and returns the messages to deliver. Not thread-safe: its owner serialises the calls.
class SignallingHub {
 public:
  static constexpr std::size_t kRoomCapacity = 2;
  static SignalRequest decode(std::string_view text);
  std::vector<Outbound> onRequest(MemberId from, const SignalRequest& request);
  std::vector<Outbound> onMessage(MemberId from, std::string_view text) { return onRequest(from, decode(text)); }
  std::vector<Outbound> onClose(MemberId member);

  std::size_t roomCount() const { return rooms_.size(); }
  bool joined(MemberId member) const { return roomOf_.count(member) != 0; }
  std::size_t membersOf(const std::string& roomId) const;

 private:
  std::vector<Outbound> join(MemberId member, const std::string& roomId);
  void leave(MemberId member, std::vector<Outbound>& out);

  using Room = std::pair<const std::string, std::vector<MemberId>>;  // a code and its members
  std::unordered_map<std::string, std::vector<MemberId>> rooms_;
  // Each member's room, an element of `rooms_`: elements stay in place as the table grows, so a relayed
  // message finds its room without hashing the code.
  std::unordered_map<MemberId, Room*> roomOf_;
};

}  // namespace brivana::server
