#include "protocol/protocol.h"

#include <type_traits>

#include "protocol/strict_json.h"

namespace brivana::protocol {

namespace {

template <typename T>
Json tagged(const T& value) {
  Json out = {{"type", T::kType}};
  Json fields = value;
  out.update(fields);
  return out;
}

// Tries each alternative of the variant in turn; the one whose kType matches parses.
template <typename Variant, size_t... I>
bool parseAlternative(const std::string& type, const Json& json, Variant& out,
                      std::index_sequence<I...>) {
  return ((type == std::variant_alternative_t<I, Variant>::kType
               ? (out = json.get<std::variant_alternative_t<I, Variant>>(), true)
               : false) ||
          ...);
}

template <typename Variant, size_t... I>
Json samplesOf(std::index_sequence<I...>) {
  Json out = Json::array();
  (out.push_back(tagged(sample(std::in_place_type<std::variant_alternative_t<I, Variant>>))), ...);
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
    if (!parseAlternative(type, json, event.body,
                          std::make_index_sequence<std::variant_size_v<EventBody>>{}))
      return {std::nullopt, "unknown event type: " + type};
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

Json eventToJson(const Event& event) {
  Json out = std::visit([](const auto& body) { return tagged(body); }, event.body);
  out["now"] = event.now;
  out["wallNow"] = event.wallNow;
  return out;
}

Json commandToJson(const Command& command) {
  return std::visit([](const auto& c) { return tagged(c); }, command);
}

Json commandsToJson(const Commands& commands) {
  Json out = Json::array();
  for (const auto& c : commands) out.push_back(commandToJson(c));
  return out;
}

Json contractSamples() {
  Json events = samplesOf<EventBody>(std::make_index_sequence<std::variant_size_v<EventBody>>{});
  for (auto& e : events) {
    e["now"] = 0.0;
    e["wallNow"] = 0.0;
  }
  return {{"events", events},
          {"commands", samplesOf<Command>(std::make_index_sequence<std::variant_size_v<Command>>{})}};
}

}  // namespace brivana::protocol
