#include "protocol/strict_json.h"

namespace brivana::protocol::strict {

namespace {
bool isKnown(std::string_view key, std::initializer_list<std::string_view> known) {
  for (auto k : known)
    if (k == key) return true;
  return false;
}
}  // namespace

void requireObject(const Json& j, std::initializer_list<std::string_view> known) {
  if (!j.is_object()) throw ParseError("expected an object");
  for (const auto& [key, value] : j.items())
    if (!isKnown(key, known)) throw ParseError("unknown field " + key);
}

Json unknownFields(const Json& j, std::initializer_list<std::string_view> known) {
  if (!j.is_object()) throw ParseError("expected an object");
  Json extra = Json::object();
  for (const auto& [key, value] : j.items())
    if (!isKnown(key, known)) extra[key] = value;
  return extra;
}

const std::string& enumName(const Json& j, std::string_view enumType) {
  if (!j.is_string()) throw ParseError("expected one of the " + std::string(enumType) + " names");
  return j.get_ref<const std::string&>();
}

void readValue(const Json& j, std::string& out) {
  if (!j.is_string()) throw ParseError("expected text");
  out = j.get_ref<const std::string&>();
}
void readValue(const Json& j, bool& out) {
  if (!j.is_boolean()) throw ParseError("expected true or false");
  out = j.get<bool>();
}
void readValue(const Json& j, int& out) {
  if (!j.is_number_integer()) throw ParseError("expected a whole number");
  const auto value = j.get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) throw ParseError("whole number out of range");
  out = static_cast<int>(value);
}
void readValue(const Json& j, uint32_t& out) {
  if (!j.is_number_integer()) throw ParseError("expected a whole number");
  const auto value = j.get<int64_t>();
  if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) throw ParseError("whole number out of range");
  out = static_cast<uint32_t>(value);
}
void readValue(const Json& j, double& out) {
  if (!j.is_number()) throw ParseError("expected a number");
  out = j.get<double>();
}
void readValue(const Json& j, Json& out) { out = j; }
void readValue(const Json& j, std::map<std::string, std::string>& out) {
  if (!j.is_object()) throw ParseError("expected an object of texts");
  out.clear();
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) throw ParseError("expected text at " + key);
    out[key] = value.get<std::string>();
  }
}

size_t listSize(const Json& j, std::optional<size_t> exactly) {
  if (!exactly) {
    if (!j.is_array()) throw ParseError("expected a list");
  } else if (!j.is_array() || j.size() != *exactly) {
    throw ParseError("expected a list of " + std::to_string(*exactly));
  }
  return j.size();
}
const Json& listItem(const Json& j, size_t index) { return j[index]; }
bool isNull(const Json& j) { return j.is_null(); }
const Json* fieldOrNull(const Json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  const auto found = j.find(name);
  return found == j.end() ? nullptr : &*found;
}
const Json& requiredField(const Json& j, std::string_view name) {
  const Json* found = fieldOrNull(j, name);
  if (!found) throw ParseError("missing field " + std::string(name));
  return *found;
}
void failAtItem(size_t index, const ParseError& error) {
  throw ParseError("[" + std::to_string(index) + "]: " + error.what());
}
void failInField(std::string_view name, const ParseError& error) {
  throw ParseError("field " + std::string(name) + ": " + error.what());
}
void readObject(const Json& j, std::string_view name, Json& out) {
  read(j, name, out);
  if (!out.is_object()) throw ParseError("field " + std::string(name) + ": expected an object");
}

void writeValue(Json& j, const std::string& value) { j = value; }
void writeValue(Json& j, std::string_view value) { j = std::string(value); }
void writeValue(Json& j, bool value) { j = value; }
void writeValue(Json& j, int value) { j = value; }
void writeValue(Json& j, uint32_t value) { j = value; }
void writeValue(Json& j, double value) { j = value; }
void writeValue(Json& j, const Json& value) { j = value; }
void writeValue(Json& j, const std::map<std::string, std::string>& value) { j = value; }

Json& fieldSlot(Json& object, std::string_view name) { return object[std::string(name)]; }
Json& newListItem(Json& list) {
  list.push_back(nullptr);
  return list.back();
}
void makeEmptyList(Json& j) { j = Json::array(); }
void makeNull(Json& j) { j = nullptr; }

std::string numberText(double value) { return Json(value).dump(); }

}  // namespace brivana::protocol::strict
