#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brivana::server {

using MemberId = std::uint64_t;

struct Outbound {
  MemberId to;
  std::string text;
};

// Room membership and relay rules of the peer signalling, free of sockets: each call takes one
// event of one member and returns the messages to deliver. Not thread-safe; one IO thread owns it.
class SignallingHub {
 public:
  static constexpr std::size_t kRoomCapacity = 2;
  std::vector<Outbound> onMessage(MemberId from, std::string_view text);
  std::vector<Outbound> onClose(MemberId member);

  std::size_t roomCount() const { return rooms_.size(); }
  bool joined(MemberId member) const { return roomOf_.count(member) != 0; }
  std::size_t membersOf(const std::string& roomId) const;

 private:
  std::vector<Outbound> join(MemberId member, const std::string& roomId);
  void leave(MemberId member, std::vector<Outbound>& out);

  std::unordered_map<std::string, std::vector<MemberId>> rooms_;
  std::unordered_map<MemberId, std::string> roomOf_;
};

}  // namespace brivana::server
