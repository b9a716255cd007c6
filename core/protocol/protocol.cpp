#include "protocol/protocol.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "protocol/strict_json.h"

namespace brivana::protocol {

namespace {

template <typename T>
Json tagged(const T& value) {
  Json out;
  to_json(out, value);
  strict::write(out, "type", std::string_view(T::kType));
  return out;
}

// One reader per kind, found by its type name. Each reads straight into its alternative, which
// keeps this file cheap to compile however many kinds there are.
using EventReader = void (*)(const Json&, EventBody&);
struct NamedReader {
  std::string_view type;
  EventReader read;
};
template <typename T>
void readEvent(const Json& json, EventBody& out) {
  T body;
  from_json(json, body);
  out = std::move(body);
}
template <typename... T>
constexpr std::array<NamedReader, sizeof...(T)> eventReaders(KindList<T...>) {
  return {{{T::kType, &readEvent<T>}...}};
}
constexpr auto kEventReaders = eventReaders(EventKinds::Types{});

// One small function per kind: a fold over two hundred kinds in one function costs the
// optimiser more than all of them apart.
template <typename T>
Json taggedSample() {
  return tagged(sample(std::in_place_type<T>));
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
    const auto* reader = std::find_if(std::begin(kEventReaders), std::end(kEventReaders),
                                      [&](const NamedReader& r) { return r.type == type; });
    if (reader == std::end(kEventReaders)) return {std::nullopt, "unknown event type: " + type};
    reader->read(json, event.body);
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
  Json out = visit([](const auto& body) { return tagged(body); }, event.body);
  out["now"] = event.now;
  out["wallNow"] = event.wallNow;
  return out;
}

Json commandToJson(const Command& command) {
  return visit([](const auto& c) { return tagged(c); }, command);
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
