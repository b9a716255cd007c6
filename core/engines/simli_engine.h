#pragma once
// Simli's talking avatar: the session token the kit is started with, and the avatar's audio
// input (16 kHz mono 16-bit little-endian PCM, no header).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_contract.h"

namespace brivana::engines {

inline constexpr int kSimliSampleRate = 16000;
inline constexpr int kSimliChunkBytes = 6000;  // 3000 samples

protocol::HttpRequest simliTokenRequest(std::string requestId, const EngineConnectOptions& options);
// The answer into `sessionToken` and `iceServers`, or the message `connect` fails with ("" when
// the request got no answer at all).
std::optional<std::string> readSimliToken(const protocol::HttpResponse& answer, EngineConnectOptions& options);

// A decoded clip (interleaved channels at its own rate) as the avatar's PCM: mixed down to one
// channel, resampled to 16 kHz over max(1, ceil(duration × 16000)) frames, clamped to −1..1 and
// scaled by 32768 below zero and 32767 above, rounded.
std::vector<std::uint8_t> clipToPcm16(std::span<const float> interleaved, int channels, double sampleRate);

}  // namespace brivana::engines
