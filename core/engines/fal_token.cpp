#include "engines/fal_token.h"

#include "backend/backend.h"

namespace brivana::engines {

protocol::HttpRequest falTokenRequest(std::string requestId, std::string_view baseUrl, const std::string& authToken,
                                      std::string_view app) {
  return backend::request<protocol::endpoints::FalRealtimeToken>(std::move(requestId), baseUrl,
                                                                 protocol::FalTokenRequest{std::string(app)}, authToken,
                                                                 backend::TokenAbsent::SendEmptyBearer);
}

FalToken readFalToken(const protocol::HttpResponse& answer) {
  const Json body = backend::readJsonBody(answer.body);
  const std::string token = textField(body, "token");
  if (backend::isSuccessStatus(answer.status) && !token.empty()) return {token, ""};
  return {std::nullopt, backend::errorText(answer.status, body, "Could not authorize fal live session")};
}

}  // namespace brivana::engines
