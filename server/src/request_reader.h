#pragma once
// Reading a request body by its endpoint's checks (core/protocol/schema/endpoints.json): the first
// problem found is kept as the answer that refuses the request, in the server's own words.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api.h"
#include "protocol/generated/endpoints.h"

namespace brivana::server {

// Text with white space, control characters and Unicode's spaces dropped from both ends.
std::string_view trimmed(std::string_view s);
std::string trim(std::string_view s);
// ASCII letters lower-cased.
std::string lower(std::string s);

// The body as a JSON object, or the answer that refuses it.
std::optional<nlohmann::json> parseObject(const std::string& body, ApiResponse& error);

// The server's limits that cap a request's fields.
struct RequestLimits {
  std::size_t speechMaxChars;
};

class RequestReader {
 public:
  explicit RequestReader(RequestLimits limits) : limits_(limits) {}

  // Reads the fields of `checks` from `object` into `record`, leaving out the large ones.
  void read(const nlohmann::json& object, void* record, std::span<const protocol::RequestCheck> checks);
  // The checks of a text field on a value read apart from the document (a large field); none
  // stands for absent or null.
  std::string_view checked(const protocol::RequestCheck& check, std::optional<std::string_view> value);
  void notAString(std::string_view key);

  void fail(int status, std::string message) {
    if (!error_) error_ = errorResponse(status, std::move(message));
  }
  bool ok() const { return !error_; }
  const ApiResponse& error() const { return *error_; }

 private:
  void readText(const nlohmann::json* value, const protocol::RequestCheck& check, void* field);
  void readFlag(const nlohmann::json* value, const protocol::RequestCheck& check, void* field);
  void readNumber(const nlohmann::json* value, const protocol::RequestCheck& check, void* field);

  RequestLimits limits_;
  std::optional<ApiResponse> error_;
};

template <class Request>
std::span<const protocol::RequestCheck> checksOf() {
  return protocol::requestChecks(std::in_place_type<Request>);
}

// The endpoint's request from its body, or none with `error` set to the answer that refuses it.
template <class Endpoint>
std::optional<typename Endpoint::Request> readRequest(const std::string& body, RequestLimits limits,
                                                      ApiResponse& error) {
  using Request = typename Endpoint::Request;
  std::optional<nlohmann::json> doc;
  if (Endpoint::row.blankBody && trimmed(body).empty())
    doc = nlohmann::json::object();
  else
    doc = parseObject(body, error);
  if (!doc) return std::nullopt;
  RequestReader reader(limits);
  Request request;
  reader.read(*doc, &request, checksOf<Request>());
  if (!reader.ok()) {
    error = reader.error();
    return std::nullopt;
  }
  return request;
}

// A 200 answer holding the record.
template <class Answer>
ApiResponse answerWith(const Answer& answer) {
  ApiResponse ok;
  to_json(ok.body, answer);
  return ok;
}

}  // namespace brivana::server
