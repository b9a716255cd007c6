#pragma once
// The core's one JSON type.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nlohmann {
// std::optional maps to null when empty.
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.template get<T>();
    }
  }
};
}  // namespace nlohmann

namespace brivana {
using Json = nlohmann::json;

// Limits for every JSON text the core reads (events, stored values, backend answers): deeper or
// larger text is unreadable, so outside input can neither exhaust the stack nor the memory.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonBytes = size_t{64} << 20;

// The web platform's JSON may escape lone UTF-16 surrogates, which are not text and which the
// parser refuses; each becomes U+FFFD so the rest of the value still reads.
std::string repairLoneSurrogates(std::string_view text);

// Parses text without throwing; anything that is not JSON, or is over the limits, gives nullopt.
// Out of line: the parser with its depth callback costs each file that instantiates it seconds.
std::optional<Json> parseJson(std::string_view text);

// The value as compact JSON text. Out of line: the serializer is instantiated once, not in every
// file that writes a message. Bodies whose keys keep their order (ordered_json) have their own.
std::string jsonText(const Json& value);
std::string jsonText(const nlohmann::ordered_json& value);

// The text under `key` of a JSON value read from outside (storage, the network); "" when the value
// is no object or the field is absent or not text, where Json::value would throw.
inline std::string textField(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace brivana
