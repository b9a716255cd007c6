#include <gtest/gtest.h>

#include "backend/backend.h"

namespace brivana::backend {
namespace {

TEST(BackendUrls, TrailingSlashesAreRemovedBeforeThePathIsAppended) {
  struct Case {
    const char* base;
    const char* url;
    const char* ws;
  } cases[] = {
      {"https://api.example.com//", "https://api.example.com/api/simli/token", "wss://api.example.com"},
      {"https://api.example.com", "https://api.example.com/api/simli/token", "wss://api.example.com"},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787/api/simli/token", "ws://127.0.0.1:8787"},
      {"http://h/base///", "http://h/base/api/simli/token", "ws://h/base"},
      {"", "/api/simli/token", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointUrl(c.base, "/api/simli/token"), c.url) << c.base;
    EXPECT_EQ(webSocketBase(c.base), c.ws) << c.base;
  }
}

TEST(BackendRequests, BearerHeaderFollowsTheCallersRuleForAMissingToken) {
  struct Case {
    std::optional<std::string> token;
    CallOptions options;
    std::optional<std::string> header;
  } cases[] = {
      {"tok", {Auth::Bearer, TokenAbsent::OmitHeader}, "Bearer tok"},
      {"tok", {Auth::Bearer, TokenAbsent::SendEmptyBearer}, "Bearer tok"},
      {std::nullopt, {Auth::Bearer, TokenAbsent::OmitHeader}, std::nullopt},
      {std::nullopt, {Auth::Bearer, TokenAbsent::SendEmptyBearer}, "Bearer "},
      {"tok", {Auth::None, TokenAbsent::SendEmptyBearer}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = makeRequest("r1", "POST", "https://b/", "/x", Json{{"a", 1}}, c.token, c.options);
    auto it = request.headers.find("Authorization");
    EXPECT_EQ(it == request.headers.end() ? std::nullopt : std::optional(it->second), c.header)
        << c.token.value_or("(none)");
    EXPECT_EQ(request.url, "https://b/x");
    EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"a":1})");
  }
  auto bodiless = makeRequest("r2", "GET", "https://b", "/health", std::nullopt, std::nullopt,
                              {Auth::None});
  EXPECT_TRUE(bodiless.headers.empty());
  EXPECT_FALSE(bodiless.body.has_value());
}

TEST(BackendResponses, BodiesThatAreNotJsonObjectsReadAsEmpty) {
  for (const char* text : {"", "<html>502 Bad Gateway</html>", "[1]", "\"ok\"", "null"})
    EXPECT_EQ(readJsonBody(text), Json::object()) << text;
  EXPECT_EQ(readJsonBody(R"({"ok":true})")["ok"], true);
}

TEST(BackendResponses, ErrorTextPrefersTheBodysReasonElseTheStatus) {
  struct Case {
    int status;
    const char* body;
    ErrorField field;
    const char* expected;
  } cases[] = {
      {400, R"({"error":"Prompt too long"})", ErrorField::Error, "Prompt too long"},
      {500, R"({"error":""})", ErrorField::Error, "Request failed (500)"},
      {502, R"({"error":{"code":1}})", ErrorField::Error, "Request failed (502)"},
      {503, "not json", ErrorField::Error, "Request failed (503)"},
      {422, R"({"detail":"bad image","error":"x"})", ErrorField::Detail, "bad image"},
      {422, R"({"error":"x"})", ErrorField::Detail, "Request failed (422)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorText(c.status, readJsonBody(c.body), "Request failed", c.field), c.expected)
        << c.body;
}

}  // namespace
}  // namespace brivana::backend
