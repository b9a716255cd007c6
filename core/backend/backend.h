#pragma once
// What every call to the studio backend shares: base URL, WebSocket base, bearer header,
// JSON bodies and the reading of answers and their errors.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/json.h"
#include "protocol/generated/endpoints.h"
#include "protocol/generated/studio.h"

namespace brivana::backend {

// All trailing "/" removed.
std::string normalizeBaseUrl(std::string_view baseUrl);
// The normalised base followed by the path.
std::string endpointUrl(std::string_view baseUrl, std::string_view path);
// The normalised base with "https:" turned into "wss:" and "http:" into "ws:".
std::string webSocketBase(std::string_view baseUrl);

// How a call that needs the session behaves without a token.
enum class TokenAbsent {
  OmitHeader,        // no Authorization header at all
  SendEmptyBearer,   // "Authorization: Bearer " with nothing after it
};
enum class Auth { None, Bearer };

struct CallOptions {
  Auth auth = Auth::Bearer;
  TokenAbsent whenAbsent = TokenAbsent::OmitHeader;
};

// A JSON request (body serialised, Content-Type set) or a bodiless one when body is none.
protocol::HttpRequest makeRequest(std::string requestId, std::string method,
                                  std::string_view baseUrl, std::string_view path,
                                  const std::optional<Json>& body,
                                  const std::optional<std::string>& authToken,
                                  CallOptions options = {});

// A request to an endpoint of the table: its method, path and auth from its row, its body (none for
// an endpoint without a request record) written from the record in the order the server reads it.
protocol::HttpRequest requestTo(const protocol::EndpointRow& endpoint, std::string requestId, std::string_view baseUrl,
                                std::optional<std::string> body, const std::optional<std::string>& authToken,
                                TokenAbsent whenAbsent);
template <class Endpoint>
protocol::HttpRequest request(std::string requestId, std::string_view baseUrl, const typename Endpoint::Request& body,
                              const std::optional<std::string>& authToken,
                              TokenAbsent whenAbsent = TokenAbsent::OmitHeader) {
  return requestTo(Endpoint::row, std::move(requestId), baseUrl, protocol::bodyText(body), authToken, whenAbsent);
}
template <class Endpoint>
  requires std::is_same_v<typename Endpoint::Request, protocol::NoRequest>
protocol::HttpRequest request(std::string requestId, std::string_view baseUrl,
                              const std::optional<std::string>& authToken,
                              TokenAbsent whenAbsent = TokenAbsent::OmitHeader) {
  return requestTo(Endpoint::row, std::move(requestId), baseUrl, std::nullopt, authToken, whenAbsent);
}

// The endpoint's answer read strictly by its record: none unless the call succeeded and the body
// holds exactly the record's fields, each of its type.
std::optional<Json> successBody(const protocol::HttpResponse& answer);
template <class Endpoint>
std::optional<typename Endpoint::Answer> readAnswer(const protocol::HttpResponse& answer) {
  const auto body = successBody(answer);
  if (!body) return std::nullopt;
  typename Endpoint::Answer record;
  try {
    from_json(*body, record);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return record;
}

// A body that is not a JSON object reads as an empty object.
Json readJsonBody(std::string_view text);

bool isSuccessStatus(int status);

// A call that got no answer at all (the backend is down or unreachable), and what the user is told.
bool neverReached(const protocol::HttpResponse& answer);
inline constexpr const char* kUnreachableText = "Could not reach the studio backend";

// Which field of a failed answer carries the user-readable reason.
enum class ErrorField { Error, Detail };
// The answer's reason when it has one, else "{fallback} ({status})".
std::string errorText(int status, const Json& body, std::string_view fallback,
                      ErrorField field = ErrorField::Error);

}  // namespace brivana::backend
