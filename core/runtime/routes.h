#pragma once
// Answers find their way back by id. Every request and timer the core starts is named
// "owner:sequence"; the owner registers once, each ask takes the owner's next sequence, and the
// table hands an answer to its owner with the sequence it carried. A new owner is one `own` call:
// the routing itself never changes.
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brivana {

struct RouteId {
  std::string owner;
  std::uint64_t sequence = 0;

  std::string text() const { return owner + ":" + std::to_string(sequence); }
  // None for text that is not "owner:sequence".
  static std::optional<RouteId> parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    RouteId id{std::string(text.substr(0, colon))};
    const auto digits = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id.sequence);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return id;
  }
};

template <class Answer>
class Routes {
 public:
  using Handler = std::function<void(std::uint64_t sequence, const Answer&)>;

  // Registers the owner that answers named `owner` go to.
  void own(std::string owner, Handler handler) { owners_[std::move(owner)].handler = std::move(handler); }

  // The id of the owner's next ask, which becomes its newest.
  std::string next(const std::string& owner) { return RouteId{owner, ++owners_.at(owner).newest}.text(); }

  // Whether `sequence` is the owner's newest ask: what a later ask or `supersede` overtakes is not.
  bool isNewest(const std::string& owner, std::uint64_t sequence) const {
    return owners_.at(owner).newest == sequence;
  }
  // Overtakes the owner's asks so far without a new one: their answers arrive as not newest.
  void supersede(const std::string& owner) { ++owners_.at(owner).newest; }

  // Hands the answer to the owner its id names; false when the id names no owner.
  bool deliver(std::string_view id, const Answer& answer) const {
    const auto route = RouteId::parse(id);
    if (!route) return false;
    const auto owner = owners_.find(route->owner);
    if (owner == owners_.end()) return false;
    owner->second.handler(route->sequence, answer);
    return true;
  }

 private:
  struct Owner {
    Handler handler;
    std::uint64_t newest = 0;
  };
  std::map<std::string, Owner, std::less<>> owners_;
};

}  // namespace brivana
