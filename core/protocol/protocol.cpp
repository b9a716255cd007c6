#include "protocol/protocol.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "protocol/strict_json.h"

namespace brivana::protocol {

namespace {

// Each kind's name and mapping, in the order of its union, reached through the value's storage:
// reading and writing any event or command is then one lookup and one call, not a branch per
// kind compiled into every function that handles them.
struct KindMapping {
  std::string_view type;
  void (*read)(const Json&, void*);
  void (*write)(Json&, const void*);
};
template <typename... T>
constexpr std::array<KindMapping, sizeof...(T)> mappingsOf(KindList<T...>) {
  return {{{T::kType, &strict::readField<T>, &strict::writeField<T>}...}};
}
constexpr auto kEventMappings = mappingsOf(EventKinds::Types{});
constexpr auto kCommandMappings = mappingsOf(CommandKinds::Types{});

Json tagged(const KindMapping& mapping, const void* value) {
  Json out;
  mapping.write(out, value);
  strict::write(out, "type", mapping.type);
  return out;
}

// One small function per kind: a fold over two hundred kinds in one function costs the
// optimiser more than all of them apart.
template <typename T>
Json taggedSample() {
  const T value = sample(std::in_place_type<T>);
  return tagged({T::kType, nullptr, &strict::writeField<T>}, &value);
}
template <typename... T>
Json samplesOf(KindList<T...>) {
  using Make = Json (*)();
  constexpr Make makers[] = {&taggedSample<T>...};
  Json out = Json::array();
  for (Make make : makers) out.push_back(make());
  return out;
}

}  // namespace

EventParse eventFromJson(const Json& json) {
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
    return {std::nullopt, "event without a type"};
  const std::string type = json["type"].get<std::string>();
  try {
    Event event;
    event.now = json.value("now", 0.0);
    event.wallNow = json.value("wallNow", 0.0);
    const auto* mapping = std::find_if(kEventMappings.begin(), kEventMappings.end(),
                                       [&](const KindMapping& m) { return m.type == type; });
    if (mapping == kEventMappings.end()) return {std::nullopt, "unknown event type: " + type};
    event.body.resetTo(static_cast<int>(mapping - kEventMappings.begin()));
    mapping->read(json, event.body.data());
    return {std::move(event), ""};
  } catch (const strict::ParseError& e) {
    return {std::nullopt, "bad " + type + " event: " + e.what()};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, "bad " + type + " event: " + e.what()};
  }
}

EventParse eventFromText(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return {std::nullopt, "event is not JSON, or nested or sized past the limits"};
  return eventFromJson(*json);
}

SampleBlockInfoParse sampleBlockInfoFromText(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return {std::nullopt, "sample block info is not JSON"};
  try {
    SampleBlockInfo info;
    from_json(*json, info);
    return {info, ""};
  } catch (const std::exception& e) {
    return {std::nullopt, std::string("bad sample block info: ") + e.what()};
  }
}

Json eventToJson(const Event& event) {
  Json out = tagged(kEventMappings[event.body.index()], event.body.data());
  out["now"] = event.now;
  out["wallNow"] = event.wallNow;
  return out;
}

Json commandToJson(const Command& command) {
  return tagged(kCommandMappings[command.index()], command.data());
}

Json commandsToJson(const Commands& commands) {
  Json out = Json::array();
  for (const auto& c : commands) out.push_back(commandToJson(c));
  return out;
}

Json contractSamples() {
  Json events = samplesOf(EventKinds::Types{});
  for (auto& e : events) {
    e["now"] = 0.0;
    e["wallNow"] = 0.0;
  }
  return {{"events", events},
          {"commands", samplesOf(CommandKinds::Types{})}};
}

}  // namespace brivana::protocol
