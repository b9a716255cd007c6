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

// The generated mapping calls these rather than the JSON library's templates, which would be
// instantiated and inlined again into every record's reader and writer: the scalar cases are
// compiled once, in strict_json.cpp, and what stays here only recurses through lists and options.

// Throws unless j is an object whose keys are all known.
void requireObject(const Json& j, std::initializer_list<std::string_view> known);
// For records that carry keys they do not know: those keys, as they are.
Json unknownFields(const Json& j, std::initializer_list<std::string_view> known);
// The text of an enum's value, or a ParseError naming the enum.
const std::string& enumName(const Json& j, std::string_view enumType);

void readValue(const Json& j, std::string& out);
void readValue(const Json& j, bool& out);
void readValue(const Json& j, int& out);
void readValue(const Json& j, uint32_t& out);
void readValue(const Json& j, double& out);
// "json" fields take any value; "object" fields are declared as Json too and checked by type name
// in the schema, so both land here.
void readValue(const Json& j, Json& out);
void readValue(const Json& j, std::map<std::string, std::string>& out);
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

// The pieces of the readers below that do not depend on the type read.
size_t listSize(const Json& j, std::optional<size_t> exactly = std::nullopt);
const Json& listItem(const Json& j, size_t index);
bool isNull(const Json& j);
const Json* fieldOrNull(const Json& j, std::string_view name);
const Json& requiredField(const Json& j, std::string_view name);
[[noreturn]] void failAtItem(size_t index, const ParseError& error);
[[noreturn]] void failInField(std::string_view name, const ParseError& error);

template <typename T>
void readValue(const Json& j, std::vector<T>& out) {
  const size_t size = listSize(j);
  out.clear();
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    T item{};
    try {
      readValue(listItem(j, i), item);
    } catch (const ParseError& e) {
      failAtItem(i, e);
    }
    out.push_back(std::move(item));
  }
}
template <typename T, size_t N>
void readValue(const Json& j, std::array<T, N>& out) {
  listSize(j, N);
  for (size_t i = 0; i < N; ++i) {
    try {
      readValue(listItem(j, i), out[i]);
    } catch (const ParseError& e) {
      failAtItem(i, e);
    }
  }
}
template <typename T>
void readValue(const Json& j, std::optional<T>& out) {
  if (isNull(j)) {
    out.reset();
    return;
  }
  T value{};
  readValue(j, value);
  out = std::move(value);
}

template <typename T>
void read(const Json& j, std::string_view name, T& out) {
  const Json& value = requiredField(j, name);
  try {
    readValue(value, out);
  } catch (const ParseError& e) {
    failInField(name, e);
  }
}
void readObject(const Json& j, std::string_view name, Json& out);
// An optional field is either left out or holds a value (never null).
template <typename T>
void readIfPresent(const Json& j, std::string_view name, std::optional<T>& out) {
  out.reset();
  if (!fieldOrNull(j, name)) return;
  T value{};
  read(j, name, value);
  out = std::move(value);
}

// For stored records, read leniently: a value of the wrong type leaves the field as it was.
template <typename T>
void readIfValid(const Json& j, std::string_view name, T& out) {
  const Json* found = fieldOrNull(j, name);
  if (!found) return;
  T value{};
  try {
    readValue(*found, value);
  } catch (const ParseError&) {
    return;
  }
  out = std::move(value);
}

void writeValue(Json& j, const std::string& value);
void writeValue(Json& j, std::string_view value);
void writeValue(Json& j, bool value);
void writeValue(Json& j, int value);
void writeValue(Json& j, uint32_t value);
void writeValue(Json& j, double value);
void writeValue(Json& j, const Json& value);
void writeValue(Json& j, const std::map<std::string, std::string>& value);
template <typename T>
void writeValue(Json& j, const std::vector<T>& list);
template <typename T, size_t N>
void writeValue(Json& j, const std::array<T, N>& list);
template <typename T>
void writeValue(Json& j, const std::optional<T>& value);
// Enums and records: their generated to_json.
template <typename T>
void writeValue(Json& j, const T& value) {
  to_json(j, value);
}

// The value under name, made null if it is new; a new null item at the end of a list.
Json& fieldSlot(Json& object, std::string_view name);
Json& newListItem(Json& list);
void makeEmptyList(Json& j);
void makeNull(Json& j);

template <typename T>
void writeValue(Json& j, const std::vector<T>& list) {
  makeEmptyList(j);
  for (const auto& item : list) writeValue(newListItem(j), item);
}
template <typename T, size_t N>
void writeValue(Json& j, const std::array<T, N>& list) {
  makeEmptyList(j);
  for (const auto& item : list) writeValue(newListItem(j), item);
}
template <typename T>
void writeValue(Json& j, const std::optional<T>& value) {
  if (value)
    writeValue(j, *value);
  else
    makeNull(j);
}
template <typename T>
void write(Json& j, std::string_view name, const T& value) {
  writeValue(fieldSlot(j, name), value);
}

// The schema's checks on a value already read.
std::string numberText(double value);
template <typename T>
void checkMin(std::string_view name, const T& value, double min) {
  if (static_cast<double>(value) >= min) return;
  const bool whole = min == static_cast<double>(static_cast<int64_t>(min));
  throw ParseError("field " + std::string(name) + ": below " +
                   (whole ? std::to_string(static_cast<int64_t>(min)) : numberText(min)));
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
