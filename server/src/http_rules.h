#pragma once

#include <optional>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>

#include "api.h"
#include "config.h"

namespace brivana::server {

// The most a request's head may take; more is answered 431.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;

// What is refused from a request head alone, before any of its body is read: transfer codings the
// server does not know (it could not tell where the body ends, and would read the rest as the next
// request), and Host names it does not serve (a page on a rebound DNS name sends no Origin on its
// own-origin requests; its Host still names it).
std::optional<ApiResponse> refuseHead(const boost::beast::http::request_header<>& head, const ServerConfig& config);

// The answer to a failed read of a request: 400, 413 or 431 for what the client sent, none when the
// connection simply ended or timed out.
std::optional<ApiResponse> answerForReadError(const boost::beast::error_code& ec);

}  // namespace brivana::server
