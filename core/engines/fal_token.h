#pragma once
// The short-lived fal credential the frame loop's realtime socket asks for: the request to the
// studio backend and the reading of its answer.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/generated/studio.h"

namespace brivana::engines {

// POST "/api/fal/realtime-token" with {"app": app}, the bearer token sent even when empty.
protocol::HttpRequest falTokenRequest(std::string requestId, std::string_view baseUrl, const std::string& authToken,
                                      std::string_view app);

// The token, or the message the failure is reported with: the answer's `error`, else "Could not
// authorize fal live session ({status})".
struct FalToken {
  std::optional<std::string> token;
  std::string error;
};
FalToken readFalToken(const protocol::HttpResponse& answer);

}  // namespace brivana::engines
