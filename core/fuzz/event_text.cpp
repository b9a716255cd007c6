// Events as the shell sends them, one JSON text a line, into a started studio. A line that parses
// must also print back as an event that parses to the same JSON. A line "samples INFO" sends a
// block of the kind the sample block info names, as StudioCore.dispatchSamples does.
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
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("samples ")) {
      const auto info = protocol::sampleBlockInfoFromText(line.substr(8));
      if (!info.info) continue;
      const float floats[4] = {0.5f, -0.5f, 1, 0};
      const std::int16_t pcm16[4] = {1, -1, 32767, -32768};
      if (info.info->kind == SampleKind::AvatarPcm16) {
        studio.sendSamples({*info.info, {}, pcm16});
      } else {
        studio.sendSamples({*info.info, floats, {}});
      }
      continue;
    }
    const auto parsed = protocol::eventFromText(line);
    if (!parsed.event) continue;
    const Json printed = protocol::eventToJson(*parsed.event);
    const auto again = protocol::eventFromText(printed.dump());
    if (!again.event || protocol::eventToJson(*again.event) != printed) std::abort();
    studio.send(*parsed.event);
  }
  studio.checkViewModel();
  return 0;
}
