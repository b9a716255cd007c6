// Events as the shell sends them, one JSON text a line, into a started studio. A line that parses
// must also print back as an event that parses to the same JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "studio_under_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivana;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::StudioUnderFuzz studio;
  studio.start();
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const auto parsed = protocol::eventFromText(input.substr(start, end - start));
    start = end + 1;
    if (!parsed.event) continue;
    const Json printed = protocol::eventToJson(*parsed.event);
    const auto again = protocol::eventFromText(printed.dump());
    if (!again.event || protocol::eventToJson(*again.event) != printed) std::abort();
    studio.send(*parsed.event);
  }
  studio.checkViewModel();
  return 0;
}
