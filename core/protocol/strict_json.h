#pragma once
// Strict reading of the protocol's JSON, used by the generated mapping: a missing required field,
// an unknown field or a value of the wrong type is an error naming the field, never a default.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace brivana::protocol::strict {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void requireObject(const Json& j, std::initializer_list<std::string_view> known) {
  if (!j.is_object()) throw ParseError("expected an object");
  for (const auto& [key, value] : j.items()) {
    bool isKnown = false;
    for (auto k : known) isKnown = isKnown || k == key;
    if (!isKnown) throw ParseError("unknown field " + key);
  }
}

// For records that carry keys they do not know: those keys, as they are.
inline Json unknownFields(const Json& j, std::initializer_list<std::string_view> known) {
  if (!j.is_object()) throw ParseError("expected an object");
  Json extra = Json::object();
  for (const auto& [key, value] : j.items()) {
    bool isKnown = false;
    for (auto k : known) isKnown = isKnown || k == key;
    if (!isKnown) extra[key] = value;
  }
  return extra;
}

inline void readValue(const Json& j, std::string& out) {
  if (!j.is_string()) throw ParseError("expected text");
  out = j.get_ref<const std::string&>();
}
inline void readValue(const Json& j, bool& out) {
  if (!j.is_boolean()) throw ParseError("expected true or false");
  out = j.get<bool>();
}
inline void readValue(const Json& j, int& out) {
  if (!j.is_number_integer()) throw ParseError("expected a whole number");
  const auto value = j.get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) throw ParseError("whole number out of range");
  out = static_cast<int>(value);
}
inline void readValue(const Json& j, uint32_t& out) {
  if (!j.is_number_integer()) throw ParseError("expected a whole number");
  const auto value = j.get<int64_t>();
  if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) throw ParseError("whole number out of range");
  out = static_cast<uint32_t>(value);
}
inline void readValue(const Json& j, double& out) {
  if (!j.is_number()) throw ParseError("expected a number");
  out = j.get<double>();
}
// "json" fields take any value; "object" fields are declared as Json too and checked by type name
// in the schema, so both land here.
inline void readValue(const Json& j, Json& out) { out = j; }
inline void readValue(const Json& j, std::map<std::string, std::string>& out) {
  if (!j.is_object()) throw ParseError("expected an object of texts");
  out.clear();
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) throw ParseError("expected text at " + key);
    out[key] = value.get<std::string>();
  }
}
template <typename T>
void readValue(const Json& j, std::vector<T>& out);
template <typename T, size_t N>
void readValue(const Json& j, std::array<T, N>& out);
template <typename T>
void readValue(const Json& j, std::optional<T>& out);
// Enums and records: their generated from_json.
template <typename T>
void readValue(const Json& j, T& out) {
  from_json(j, out);
}
template <typename T>
void readValue(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) throw ParseError("expected a list");
  out.clear();
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    T item{};
    try {
      readValue(j[i], item);
    } catch (const ParseError& e) {
      throw ParseError("[" + std::to_string(i) + "]: " + e.what());
    }
    out.push_back(std::move(item));
  }
}
template <typename T, size_t N>
void readValue(const Json& j, std::array<T, N>& out) {
  if (!j.is_array() || j.size() != N) throw ParseError("expected a list of " + std::to_string(N));
  for (size_t i = 0; i < N; ++i) {
    try {
      readValue(j[i], out[i]);
    } catch (const ParseError& e) {
      throw ParseError("[" + std::to_string(i) + "]: " + e.what());
    }
  }
}
template <typename T>
void readValue(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  readValue(j, value);
  out = std::move(value);
}

template <typename T>
void read(const Json& j, std::string_view name, T& out) {
  auto it = j.find(name);
  if (it == j.end()) throw ParseError("missing field " + std::string(name));
  try {
    readValue(*it, out);
  } catch (const ParseError& e) {
    throw ParseError("field " + std::string(name) + ": " + e.what());
  }
}
inline void readObject(const Json& j, std::string_view name, Json& out) {
  read(j, name, out);
  if (!out.is_object()) throw ParseError("field " + std::string(name) + ": expected an object");
}
// An optional field is either left out or holds a value (never null).
template <typename T>
void readIfPresent(const Json& j, std::string_view name, std::optional<T>& out) {
  out.reset();
  if (!j.contains(name)) return;
  T value{};
  read(j, name, value);
  out = std::move(value);
}

// For stored records, read leniently: a value of the wrong type leaves the field as it was.
template <typename T>
void readIfValid(const Json& j, std::string_view name, T& out) {
  auto it = j.find(name);
  if (it == j.end()) return;
  T value{};
  try {
    readValue(*it, value);
  } catch (const ParseError&) {
    return;
  }
  out = std::move(value);
}

// The schema's checks on a value already read.
template <typename T>
void checkMin(std::string_view name, const T& value, double min) {
  if (static_cast<double>(value) >= min) return;
  const bool whole = min == static_cast<double>(static_cast<int64_t>(min));
  throw ParseError("field " + std::string(name) + ": below " +
                   (whole ? std::to_string(static_cast<int64_t>(min)) : Json(min).dump()));
}
template <typename T>
void checkLength(std::string_view name, const std::vector<T>& list, size_t min, size_t max) {
  if (list.size() < min || list.size() > max)
    throw ParseError("field " + std::string(name) + ": " + std::to_string(list.size()) +
                     " items where " +
                     (min == max ? std::to_string(min) : "at most " + std::to_string(max)) +
                     " belong");
}
template <typename E>
void checkOneOf(std::string_view name, E value, std::initializer_list<E> allowed) {
  for (E a : allowed)
    if (a == value) return;
  throw ParseError("field " + std::string(name) + ": " + std::string(toString(value)) +
                   " is not taken here");
}

}  // namespace brivana::protocol::strict
