#include "protocol/strict_json.h"

#include <cmath>

namespace brivana::protocol::strict {

namespace {
constexpr std::string_view kCommandEnvelope[] = {"type"};
constexpr std::string_view kEventEnvelope[] = {"type", "now", "wallNow"};

std::span<const std::string_view> envelopeKeys(Envelope envelope) {
  switch (envelope) {
    case Envelope::None:
      return {};
    case Envelope::Command:
      return kCommandEnvelope;
    case Envelope::Event:
      return kEventEnvelope;
  }
  return {};
}

bool isKnown(std::string_view key, Fields fields, Envelope envelope) {
  for (const Field& field : fields)
    if (field.name == key) return true;
  for (std::string_view k : envelopeKeys(envelope))
    if (k == key) return true;
  return false;
}

// Every key is known, or, with extra, the keys that are not are kept there.
void checkKeys(const Json& j, Fields fields, Envelope envelope, Json* extra) {
  if (!j.is_object()) throw ParseError("expected an object");
  if (extra) *extra = Json::object();
  for (const auto& [key, value] : j.items()) {
    if (isKnown(key, fields, envelope)) continue;
    if (!extra) throw ParseError("unknown field " + key);
    (*extra)[key] = value;
  }
}

const Json* fieldOrNull(const Json& j, std::string_view name) {
  const auto found = j.find(name);
  return found == j.end() ? nullptr : &*found;
}

void* fieldOf(void* record, const Field& field) { return static_cast<char*>(record) + field.offset; }
const void* fieldOf(const void* record, const Field& field) {
  return static_cast<const char*>(record) + field.offset;
}
}  // namespace

void readRecord(const Json& j, void* record, Fields fields, Envelope envelope, Json* extra) {
  checkKeys(j, fields, envelope, extra);
  for (const Field& field : fields) {
    void* at = fieldOf(record, field);
    const Json* found = fieldOrNull(j, field.name);
    if (!found) {
      if (!field.ops->reset) throw ParseError("missing field " + std::string(field.name));
      field.ops->reset(at);
      continue;
    }
    try {
      field.ops->read(*found, at);
    } catch (const ParseError& e) {
      failInField(field.name, e);
    }
  }
}

void writeRecord(Json& j, const void* record, Fields fields, const Json* extra) {
  j = extra ? *extra : Json::object();
  for (const Field& field : fields) {
    const void* at = fieldOf(record, field);
    if (field.ops->present && !field.ops->present(at)) continue;
    field.ops->write(fieldSlot(j, field.name), at);
  }
}

void readStoredRecord(const Json& j, void* record, Fields fields, Envelope envelope, Json& extra) {
  if (!j.is_object()) return;
  checkKeys(j, fields, envelope, &extra);
  for (const Field& field : fields)
    if (const Json* found = fieldOrNull(j, field.name)) field.ops->readIfValid(*found, fieldOf(record, field));
}

void readObjectField(const Json& j, void* field) {
  if (!j.is_object()) throw ParseError("expected an object");
  *static_cast<Json*>(field) = j;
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
void readValue(const Json& j, std::int64_t& out) {
  if (!j.is_number_integer()) throw ParseError("expected a whole number");
  out = j.get<std::int64_t>();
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
void failAtItem(size_t index, const ParseError& error) {
  throw ParseError("[" + std::to_string(index) + "]: " + error.what());
}
void failInField(std::string_view name, const ParseError& error) {
  throw ParseError("field " + std::string(name) + ": " + error.what());
}
void writeValue(Json& j, const std::string& value) { j = value; }
void writeValue(Json& j, std::string_view value) { j = std::string(value); }
void writeValue(Json& j, bool value) { j = value; }
void writeValue(Json& j, int value) { j = value; }
void writeValue(Json& j, uint32_t value) { j = value; }
void writeValue(Json& j, std::int64_t value) { j = value; }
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

std::string orderedText(const Json& j, Fields fields) {
  nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
  for (const Field& field : fields) {
    const auto found = j.find(field.name);
    if (found == j.end()) continue;
    auto& slot = ordered[std::string(field.name)];
    // A whole number goes as one ("5", not "5.0"), as a hand-written body has it.
    const bool whole = found->is_number_float() && std::nearbyint(found->get<double>()) == found->get<double>() &&
                       std::abs(found->get<double>()) < 9e15;
    if (whole)
      slot = static_cast<std::int64_t>(found->get<double>());
    else
      slot = *found;
  }
  return jsonText(ordered);
}

std::string numberText(double value) { return jsonText(Json(value)); }

}  // namespace brivana::protocol::strict
