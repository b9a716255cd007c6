#include "backend/backend.h"

namespace brivana::backend {

std::string normalizeBaseUrl(std::string_view baseUrl) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  return std::string(baseUrl);
}

std::string endpointUrl(std::string_view baseUrl, std::string_view path) {
  return normalizeBaseUrl(baseUrl) + std::string(path);
}

std::string webSocketBase(std::string_view baseUrl) {
  std::string base = normalizeBaseUrl(baseUrl);
  if (base.starts_with("https:")) return "wss:" + base.substr(6);
  if (base.starts_with("http:")) return "ws:" + base.substr(5);
  return base;
}

protocol::HttpRequest makeRequest(std::string requestId, std::string method,
                                  std::string_view baseUrl, std::string_view path,
                                  const std::optional<Json>& body,
                                  const std::optional<std::string>& authToken,
                                  CallOptions options) {
  protocol::HttpRequest request;
  request.requestId = std::move(requestId);
  request.method = std::move(method);
  request.url = endpointUrl(baseUrl, path);
  if (body) {
    request.headers["Content-Type"] = "application/json";
    request.body = body->dump();
  }
  if (options.auth == Auth::Bearer) {
    if (authToken) {
      request.headers["Authorization"] = "Bearer " + *authToken;
    } else if (options.whenAbsent == TokenAbsent::SendEmptyBearer) {
      request.headers["Authorization"] = "Bearer ";
    }
  }
  return request;
}

protocol::HttpRequest requestTo(const protocol::EndpointRow& endpoint, std::string requestId, std::string_view baseUrl,
                                std::optional<std::string> body, const std::optional<std::string>& authToken,
                                TokenAbsent whenAbsent) {
  const Auth auth = endpoint.auth == protocol::EndpointAuth::Bearer ? Auth::Bearer : Auth::None;
  auto request = makeRequest(std::move(requestId), std::string(endpoint.method), baseUrl, endpoint.path,
                             std::nullopt, authToken, {auth, whenAbsent});
  if (body) {
    request.headers["Content-Type"] = "application/json";
    request.body = std::move(body);
  }
  return request;
}

std::optional<Json> successBody(const protocol::HttpResponse& answer) {
  if (answer.networkError || !isSuccessStatus(answer.status)) return std::nullopt;
  return parseJson(answer.body);
}

Json readJsonBody(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

bool neverReached(const protocol::HttpResponse& answer) { return answer.networkError || answer.status == 0; }

std::string errorText(int status, const Json& body, std::string_view fallback,
                      ErrorField field) {
  const char* key = field == ErrorField::Detail ? "detail" : "error";
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  return std::string(fallback) + " (" + std::to_string(status) + ")";
}

}  // namespace brivana::backend
