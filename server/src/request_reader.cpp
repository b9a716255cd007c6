#include "request_reader.h"

#include <algorithm>
#include <cmath>

#include "json_limits.h"

namespace brivana::server {

using nlohmann::json;
using protocol::CheckedKind;
using protocol::RequestCheck;

namespace {

std::size_t utf8Length(std::string_view s) {
  return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length in bytes of a blank character at `at`, else 0: ASCII white space and control characters,
// and Unicode's spaces, so a field of only such characters counts as empty.
std::size_t blankAt(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c <= 0x20 || c == 0x7f) return 1;
  auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  if (c == 0xC2 && byte(1) == 0xA0) return 2;                                   // no-break space
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;                // ogham space
  if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8B || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
    return 3;                                                                   // U+2000..200B, 2028, 2029, 202F
  if (c == 0xE2 && byte(1) == 0x81 && (byte(2) == 0x9F || byte(2) == 0xA0)) return 3;  // U+205F, U+2060
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;                // ideographic space
  if (c == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;                // byte order mark
  return 0;
}

std::string quotedList(std::span<const std::string_view> choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
    out += "\"" + std::string(choices[i]) + "\"";
  }
  return out;
}

std::string field(std::string_view key) { return "Field \"" + std::string(key) + "\""; }

// The value under the check's name; none when absent or null.
const json* valueOf(const json& object, const RequestCheck& check) {
  const auto it = object.find(std::string(check.name));
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <class T>
void store(void* field, const RequestCheck& check, T value) {
  if (check.optional)
    *static_cast<std::optional<T>*>(field) = std::move(value);
  else
    *static_cast<T*>(field) = std::move(value);
}

}  // namespace

std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  for (std::size_t n; begin < end && (n = blankAt(s, begin)) > 0;) begin += n;
  while (end > begin) {
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    const std::size_t n = blankAt(s, last);
    if (n == 0 || last + n != end) break;
    end = last;
  }
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trimmed(s)); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

std::optional<json> parseObject(const std::string& body, ApiResponse& error) {
  if (trimmed(body).empty()) {
    error = errorResponse(400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  if (nestedTooDeep(body)) {
    error = errorResponse(400, "The request body is nested too deeply.");
    return std::nullopt;
  }
  auto doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    error = errorResponse(400, "The request body is not valid JSON.");
    return std::nullopt;
  }
  if (!doc.is_object()) {
    error = errorResponse(400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  return doc;
}

void RequestReader::read(const json& object, void* record, std::span<const RequestCheck> checks) {
  for (const RequestCheck& check : checks) {
    if (check.large) continue;
    void* at = static_cast<char*>(record) + check.offset;
    const json* value = valueOf(object, check);
    switch (check.kind) {
      case CheckedKind::Text:
        readText(value, check, at);
        break;
      case CheckedKind::Flag:
        readFlag(value, check, at);
        break;
      case CheckedKind::Number:
        readNumber(value, check, at);
        break;
    }
  }
}

std::string_view RequestReader::checked(const RequestCheck& check, std::optional<std::string_view> value) {
  if (!value) {
    if (check.required) fail(400, "Missing field \"" + std::string(check.name) + "\".");
    return {};
  }
  const std::size_t maxChars =
      check.cap == protocol::CharCap::SpeechMaxChars ? std::min(check.maxChars, limits_.speechMaxChars) : check.maxChars;
  if (value->size() > maxChars * 4 || utf8Length(*value) > maxChars) {
    fail(413, field(check.name) + " is longer than " + std::to_string(maxChars) + " characters.");
    return {};
  }
  if (check.required && trimmed(*value).empty()) fail(400, field(check.name) + " must not be empty.");
  return *value;
}

void RequestReader::notAString(std::string_view key) { fail(400, field(key) + " must be a string."); }

void RequestReader::readText(const json* value, const RequestCheck& check, void* at) {
  if (value && !value->is_string()) return notAString(check.name);
  const auto text = checked(check, value ? std::optional(std::string_view(value->get_ref<const std::string&>()))
                                         : std::nullopt);
  if (!value || !ok()) return;
  std::string kept = check.trim ? trim(text) : std::string(text);
  if (!check.choices.empty()) {
    kept = lower(trim(kept));
    const bool known = std::find(check.choices.begin(), check.choices.end(), kept) != check.choices.end();
    if (!kept.empty() && !known) return fail(400, field(check.name) + " must be " + quotedList(check.choices) + ".");
  }
  store(at, check, std::move(kept));
}

void RequestReader::readFlag(const json* value, const RequestCheck& check, void* at) {
  if (!value) return;
  if (!value->is_boolean()) return fail(400, field(check.name) + " must be true or false.");
  store(at, check, value->get<bool>());
}

void RequestReader::readNumber(const json* value, const RequestCheck& check, void* at) {
  if (!value) return;
  if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < check.min ||
      value->get<double>() > check.max)
    return fail(400, field(check.name) + " must be a number from " + std::to_string(int(check.min)) + " to " +
                         std::to_string(int(check.max)) + ".");
  store(at, check, value->get<double>());
}

}  // namespace brivana::server
