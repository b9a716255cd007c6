#pragma once
// Microphone audio as the page sends it over the channel: 16 kHz mono 16-bit little-endian PCM,
// base64 in a string (the channel carries JSON, which has no bytes).
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace brivana::host {

// A block holds at most one second; the page sends a tenth of that at a time.
inline constexpr int kMaxPcmBlockSamples = 16000;

// The samples of one block; none when it is not base64, splits a sample or is too long.
std::optional<std::vector<int16_t>> decodePcmBlock(const QString& base64);

}  // namespace brivana::host
