#include "multipart.h"

#include <algorithm>
#include <cctype>

namespace brivana::worker {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` among the "; key=value" parameters of a header value, unquoted.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  std::size_t at = header.find(';');
  while (at != std::string_view::npos) {
    const auto next = header.find(';', at + 1);
    const auto item =
        trim(header.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && lower(trim(item.substr(0, eq))) == key) {
      auto value = trim(item.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  if (lower(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data")
    return std::nullopt;
  auto boundary = parameter(contentType, "boundary");
  // RFC 2046: 1 to 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

FormParse parseMultipart(std::string_view body, std::string_view boundary,
                         const MultipartLimits& limits) {
  const std::string delimiter = "--" + std::string(boundary);
  if (body.substr(0, delimiter.size()) != delimiter)
    return {{}, "The form does not start with its boundary."};
  const std::string separator = "\r\n" + delimiter;
  std::vector<FormPart> parts;
  std::size_t at = delimiter.size();
  while (true) {
    if (body.substr(at, 2) == "--") return {std::move(parts), ""};
    if (body.substr(at, 2) != "\r\n") return {{}, "The form is malformed."};
    at += 2;
    if (parts.size() == limits.maxParts)
      return {{}, "The form has more than " + std::to_string(limits.maxParts) + " fields."};
    const auto headerEnd = body.find("\r\n\r\n", at);
    if (headerEnd == std::string_view::npos || headerEnd - at > limits.maxPartHeaderBytes)
      return {{}, "A form field's headers are malformed or too large."};
    FormPart part;
    for (std::size_t line = at; line < headerEnd + 2;) {
      const auto end = body.find("\r\n", line);
      const auto text = body.substr(line, end - line);
      const auto colon = text.find(':');
      if (colon != std::string_view::npos) {
        const auto name = lower(trim(text.substr(0, colon)));
        const auto value = trim(text.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = parameter(value, "name").value_or("");
          part.fileName = parameter(value, "filename").value_or("");
        } else if (name == "content-type") {
          part.contentType = std::string(value);
        }
      }
      line = end + 2;
    }
    const auto dataStart = headerEnd + 4;
    const auto dataEnd = body.find(separator, dataStart);
    if (dataEnd == std::string_view::npos)
      return {{}, "The form ends before its closing boundary."};
    part.data = body.substr(dataStart, dataEnd - dataStart);
    parts.push_back(std::move(part));
    at = dataEnd + separator.size();
  }
}

}  // namespace brivana::worker
