// One request to the endpoints from a signed-in user, as the HTTP layer hands it over:
// "METHOD PATH" on the first line, the body after it. No body may make the endpoints fail (500).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server_under_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivana;
  auto& server = fuzz::ServerUnderFuzz::instance();
  server.nextInput();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string line = input.substr(0, lineEnd);
  const std::size_t space = std::min(line.find(' '), line.size());
  server::ApiRequest request{line.substr(0, space), line.substr(std::min(space + 1, line.size())),
                             input.substr(std::min(lineEnd + 1, input.size())), "198.51.100.7", "", server.session, nullptr};
  const server::ApiResponse response = server.api.handle(request);
  // An internal error is a request the endpoints did not expect: none may reach it.
  if (response.status == 500) std::abort();
  response.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
