#include "studio/text_core.h"

namespace brivana {

namespace {
std::string logOnly(std::string message) {
  return jsonText(protocol::commandsToJson({protocol::Log{"error", std::move(message)}}));
}
}  // namespace

std::string TextCore::dispatch(const std::string& eventJson) { return dispatchBytes(eventJson, {}); }

std::string TextCore::dispatchBytes(const std::string& eventJson, std::span<const std::uint8_t> bytes) {
  auto parsed = protocol::eventFromText(eventJson);
  if (!parsed.event) return logOnly(parsed.error);
  try {
    return jsonText(protocol::commandsToJson(app_.dispatch(*parsed.event, bytes)));
  } catch (const std::exception& e) {
    return logOnly(std::string("core failure: ") + e.what());
  }
}

std::string TextCore::dispatchSamples(const std::string& infoJson, std::span<const float> floats,
                                      std::span<const std::int16_t> pcm16) {
  auto parsed = protocol::sampleBlockInfoFromText(infoJson);
  if (!parsed.info) return logOnly(parsed.error);
  try {
    return jsonText(protocol::commandsToJson(app_.dispatchSamples({*parsed.info, floats, pcm16})));
  } catch (const std::exception& e) {
    return logOnly(std::string("core failure: ") + e.what());
  }
}

}  // namespace brivana
