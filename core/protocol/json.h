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

namespace detail {
inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of the \uXXXX escape at text[at], or -1 when there is none.
inline int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hexDigit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}
inline bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
}  // namespace detail

// The web platform's JSON may escape lone UTF-16 surrogates, which are not text and which the
// parser refuses; each becomes U+FFFD so the rest of the value still reads.
inline std::string repairLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = detail::escapedUnit(text, i);
    if (detail::isHighSurrogate(unit) && detail::isLowSurrogate(detail::escapedUnit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (detail::isHighSurrogate(unit) || detail::isLowSurrogate(unit)) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 2));  // any other escape, kept as it is
      i += 2;
    }
  }
  return out;
}

// Parses text without throwing; anything that is not JSON, or is over the limits, gives nullopt.
inline std::optional<Json> parseJson(std::string_view text) {
  if (text.size() > kMaxJsonBytes) return std::nullopt;
  std::string repaired;
  if (text.find("\\ud") != std::string_view::npos || text.find("\\uD") != std::string_view::npos) {
    repaired = repairLoneSurrogates(text);
    text = repaired;
  }
  bool tooDeep = false;
  const Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;  // nothing past the limit is kept
  };
  Json value = Json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

// The text under `key` of a JSON value read from outside (storage, the network); "" when the value
// is no object or the field is absent or not text, where Json::value would throw.
inline std::string textField(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace brivana
