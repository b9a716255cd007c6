// Messages of four signalling members, one a line: "N TEXT" is member N's message, "N close" its
// socket closing. Every message the hub sends is a JSON object, no room holds more than it may,
// and once every member has gone no room is left behind.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signalling.h"

namespace {

using brivana::server::Outbound;
using brivana::server::SignallingHub;
constexpr brivana::server::MemberId kMembers = 4;

void check(const SignallingHub& hub, const std::vector<Outbound>& out) {
  for (const auto& o : out) {
    if (o.to >= kMembers || !nlohmann::json::parse(o.text, nullptr, false).is_object()) std::abort();
    if (std::string_view(o.text).find("\"joined\"") != std::string_view::npos && !hub.joined(o.to)) std::abort();
  }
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
    check(hub, text == "close" ? hub.onClose(member) : hub.onMessage(member, text));
    if (hub.roomCount() > kMembers) std::abort();
  }
  for (brivana::server::MemberId m = 0; m < kMembers; ++m) check(hub, hub.onClose(m));
  if (hub.roomCount() != 0) std::abort();
  return 0;
}
