#pragma once
// Strict reading of the protocol's JSON, used by the generated mapping: a missing required field,
// an unknown field or a value of the wrong type is an error naming the field, never a default.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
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

// The text of an enum's value, or a ParseError naming the enum.
const std::string& enumName(const Json& j, std::string_view enumType);

void readValue(const Json& j, std::string& out);
void readValue(const Json& j, bool& out);
void readValue(const Json& j, int& out);
void readValue(const Json& j, uint32_t& out);
void readValue(const Json& j, std::int64_t& out);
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

// The pieces of the list readers below that do not depend on the type read.
size_t listSize(const Json& j, std::optional<size_t> exactly = std::nullopt);
const Json& listItem(const Json& j, size_t index);
bool isNull(const Json& j);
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

void writeValue(Json& j, const std::string& value);
void writeValue(Json& j, std::string_view value);
void writeValue(Json& j, bool value);
void writeValue(Json& j, int value);
void writeValue(Json& j, uint32_t value);
void writeValue(Json& j, std::int64_t value);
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

// ---- Records as tables ----
// A record's fields are a table of name, place and the operations of the field's type, and one
// loop reads or writes any record: the generated mapping is then mostly data, and the code for
// a field type is made once however many records hold such a field.
struct FieldOps {
  // Reads the value under the field's name into the field, or throws a ParseError.
  void (*read)(const Json& j, void* field);
  void (*write)(Json& j, const void* field);
  // Reads the value if it has the field's type, else leaves the field as it was.
  void (*readIfValid)(const Json& j, void* field);
  // Fields left out when empty: whether one holds a value, and emptying it when it is left out.
  bool (*present)(const void* field);
  void (*reset)(void* field);
};
struct Field {
  std::string_view name;
  size_t offset;
  const FieldOps* ops;
};
using Fields = std::span<const Field>;
// The keys a tagged record carries beside its own fields.
enum class Envelope { None, Command, Event };

// Throws unless j is an object whose keys are all fields or envelope keys; with extra, the keys
// it does not know are kept there instead.
void readRecord(const Json& j, void* record, Fields fields, Envelope envelope, Json* extra = nullptr);
// Starts j from extra (or an empty object) and writes every field that has a value.
void writeRecord(Json& j, const void* record, Fields fields, const Json* extra = nullptr);
// For stored records, read leniently: a value of the wrong type leaves the field as it was.
void readStoredRecord(const Json& j, void* record, Fields fields, Envelope envelope, Json& extra);

template <typename T>
void readField(const Json& j, void* field) {
  readValue(j, *static_cast<T*>(field));
}
template <typename T>
void writeField(Json& j, const void* field) {
  writeValue(j, *static_cast<const T*>(field));
}
template <typename T>
void readFieldIfValid(const Json& j, void* field) {
  T value{};
  try {
    readValue(j, value);
  } catch (const ParseError&) {
    return;
  }
  *static_cast<T*>(field) = std::move(value);
}
template <typename T>
void readPresent(const Json& j, void* field) {
  T value{};
  readValue(j, value);
  *static_cast<std::optional<T>*>(field) = std::move(value);
}
template <typename T>
void writePresent(Json& j, const void* field) {
  writeValue(j, **static_cast<const std::optional<T>*>(field));
}
template <typename T>
bool isPresent(const void* field) {
  return static_cast<const std::optional<T>*>(field)->has_value();
}
template <typename T>
void resetPresent(void* field) {
  static_cast<std::optional<T>*>(field)->reset();
}
void readObjectField(const Json& j, void* field);

// Only the fields of stored records read leniently, so only theirs instantiate the lenient reader.
template <typename T, bool Stored>
constexpr auto lenientReader() -> void (*)(const Json&, void*) {
  if constexpr (Stored)
    return &readFieldIfValid<T>;
  else
    return nullptr;
}

// A field that is always there, of type T.
template <typename T, bool Stored = false>
inline constexpr FieldOps kRequired{&readField<T>, &writeField<T>, lenientReader<T, Stored>(), nullptr,
                                    nullptr};
// A std::optional<T> field that is left out when empty (and is never null).
template <typename T, bool Stored = false>
inline constexpr FieldOps kOptional{&readPresent<T>, &writePresent<T>,
                                    lenientReader<std::optional<T>, Stored>(), &isPresent<T>,
                                    &resetPresent<T>};
// A JSON field that must hold an object.
template <bool Stored = false>
inline constexpr FieldOps kObject{&readObjectField, &writeField<Json>, lenientReader<Json, Stored>(),
                                  nullptr, nullptr};

// The record as compact text with its fields in the table's order (JSON objects sort their keys).
std::string orderedText(const Json& j, Fields fields);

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
void checkMax(std::string_view name, const T& value, double max) {
  if (static_cast<double>(value) <= max) return;
  const bool whole = max == static_cast<double>(static_cast<int64_t>(max));
  throw ParseError("field " + std::string(name) + ": above " +
                   (whole ? std::to_string(static_cast<int64_t>(max)) : numberText(max)));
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
