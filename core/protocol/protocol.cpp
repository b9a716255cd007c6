#include "protocol/protocol.h"

#include <array>
#include <type_traits>

namespace brivana::protocol {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Start, seed, origin)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageLoaded, key, value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerFired, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpResponse, requestId, status, body, networkError)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SettingsSaved, settings)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageRead, key)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageWrite, key, value)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerStart, id, delayMs, repeat)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TimerCancel, id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpRequest, requestId, method, url, headers, body)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Log, level, message)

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
  (out.push_back(tagged(std::variant_alternative_t<I, Variant>{})), ...);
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
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, "bad " + type + " event: " + e.what()};
  }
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
