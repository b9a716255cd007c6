#include "engines/fal_token.h"

#include "backend/backend.h"

namespace brivana::engines {

protocol::HttpRequest falTokenRequest(std::string requestId, std::string_view baseUrl, const std::string& authToken,
                                      std::string_view app) {
  return backend::makeRequest(std::move(requestId), "POST", baseUrl, "/api/fal/realtime-token",
                              Json{{"app", std::string(app)}}, authToken,
                              {backend::Auth::Bearer, backend::TokenAbsent::SendEmptyBearer});
}

FalToken readFalToken(const protocol::HttpResponse& answer) {
  const Json body = backend::readJsonBody(answer.body);
  const std::string token = textField(body, "token");
  if (backend::isSuccessStatus(answer.status) && !token.empty()) return {token, ""};
  return {std::nullopt, backend::errorText(answer.status, body, "Could not authorize fal live session")};
}

}  // namespace brivana::engines
