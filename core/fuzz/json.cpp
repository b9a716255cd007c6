// The core's JSON reader and the settings record: whatever the reader accepts writes back as text
// it reads to the same value, and stored settings survive a save and a load unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/json.h"
#include "preferences/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivana;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto value = parseJson(text)) {
    const auto again = parseJson(value->dump());
    if (!again || *again != *value) std::abort();
  }
  const StudioSettings loaded = loadSettings(text);
  if (loadSettings(saveSettingsText(loaded)) != loaded) std::abort();
  return 0;
}
