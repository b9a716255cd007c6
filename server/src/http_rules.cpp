#include "http_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace brivana::server {

namespace http = boost::beast::http;

namespace {

// The codings of every Transfer-Encoding line, in order, trimmed and lower-cased.
std::vector<std::string> transferCodings(const http::request_header<>& head) {
  std::vector<std::string> codings;
  for (auto it = head.find(http::field::transfer_encoding); it != head.end() && it->name() == http::field::transfer_encoding;
       ++it) {
    std::string item;
    auto flush = [&] {
      const auto begin = item.find_first_not_of(" \t");
      if (begin != std::string::npos) codings.push_back(item.substr(begin, item.find_last_not_of(" \t") - begin + 1));
      item.clear();
    };
    for (char c : it->value()) {
      if (c == ',') flush();
      else item.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    }
    flush();
  }
  return codings;
}

}  // namespace

std::optional<ApiResponse> refuseHead(const http::request_header<>& head, const ServerConfig& config) {
  if (head.find(http::field::transfer_encoding) != head.end()) {
    const auto codings = transferCodings(head);
    const bool chunkedLast = !codings.empty() && codings.back() == "chunked";
    // Only a chunked body, said once, has an end this server can find; HTTP/1.0 has no transfer codings.
    if (head.version() < 11 || !chunkedLast || std::count(codings.begin(), codings.end(), "chunked") != 1)
      return errorResponse(400, "The request's Transfer-Encoding is not supported: send a plain or chunked body.");
    if (codings.size() != 1)
      return errorResponse(501, "The request's Transfer-Encoding is not supported: send a plain or chunked body.");
  }
  const auto host = head.find(http::field::host);
  if (host == head.end()) {
    if (head.version() >= 11) return errorResponse(400, "The request has no Host header.");
  } else if (head.count(http::field::host) != 1) {
    return errorResponse(400, "The request has more than one Host header.");
  } else if (!config.hostAllowed(std::string_view(host->value().data(), host->value().size()))) {
    return errorResponse(421, "This server does not answer for that host name.");
  }
  return std::nullopt;
}

std::optional<ApiResponse> answerForReadError(const boost::beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category() || ec == http::error::end_of_stream ||
      ec == http::error::partial_message)
    return std::nullopt;
  if (ec == http::error::header_limit) return errorResponse(431, "The request headers are too large.");
  if (ec == http::error::body_limit) return errorResponse(413, "The request body is too large.");
  return errorResponse(400, "Malformed HTTP request.");
}

}  // namespace brivana::server
