// Messages of four signalling members, one a line: "N TEXT" is member N's message, "N close" its
// socket closing. Every message the hub sends is a JSON object, no room holds more than it may,
// once every member has gone no room is left behind, and each message is read as the JSON
// document parser reads it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_limits.h"
#include "peer/room_code.h"
#include "signalling.h"

namespace {

using brivana::server::Outbound;
using brivana::server::SignallingHub;
using brivana::server::SignalRequest;
constexpr brivana::server::MemberId kMembers = 4;

void check(const SignallingHub& hub, const std::vector<Outbound>& out) {
  for (const auto& o : out) {
    if (o.to >= kMembers || !o.text || !nlohmann::json::parse(*o.text, nullptr, false).is_object()) std::abort();
    if (std::string_view(*o.text).find("\"joined\"") != std::string_view::npos && !hub.joined(o.to)) std::abort();
  }
}

// The message as a parsed document gives it: what the hub's one-pass reading must agree with. A relayed
// payload is printed into `payload`, which the request refers to.
SignalRequest readAsDocument(std::string_view text, std::string& payloadText) {
  using nlohmann::json;
  SignalRequest request;
  // The parser ends its input at a NUL byte, so nesting after one is not the message's.
  if (brivana::server::nestedTooDeep(text.substr(0, text.find('\0')))) return request;
  const auto message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return request;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return request;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "join") {
    const auto raw = message.find("roomId");
    std::optional<std::string> roomId;
    if (raw != message.end() && raw->is_string()) roomId = brivana::peer::normaliseRoomCode(raw->get_ref<const std::string&>());
    request.kind = roomId ? SignalRequest::Kind::join : SignalRequest::Kind::invalidRoom;
    request.roomId = roomId.value_or("");
    return request;
  }
  const char* field = kind == "offer" || kind == "answer" ? "sdp" : kind == "ice" ? "candidate" : nullptr;
  if (!field) return request;
  const auto payload = message.find(field);
  if (payload == message.end() || payload->is_null()) return request;
  request.kind = SignalRequest::Kind::relay;
  request.type = kind;
  payloadText = payload->dump();
  request.payload = payloadText;
  return request;
}

void checkReading(std::string_view text) {
  std::string referencePayload;
  const SignalRequest fast = SignallingHub::decode(text), reference = readAsDocument(text, referencePayload);
  if (fast.kind != reference.kind || fast.roomId != reference.roomId || fast.type != reference.type) std::abort();
  if (fast.kind == SignalRequest::Kind::relay &&
      nlohmann::json::parse(fast.payload, nullptr, false).dump() != reference.payload)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  SignallingHub hub;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    const brivana::server::MemberId member = static_cast<unsigned char>(line[0]) % kMembers;
    const std::string_view text = line.substr(2);
    if (text != "close") checkReading(text);
    check(hub, text == "close" ? hub.onClose(member) : hub.onMessage(member, text));
    if (hub.roomCount() > kMembers) std::abort();
  }
  for (brivana::server::MemberId m = 0; m < kMembers; ++m) check(hub, hub.onClose(m));
  if (hub.roomCount() != 0) std::abort();
  return 0;
}
