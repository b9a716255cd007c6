#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivana::server {

void ensureSodium();  // idempotent, thread-safe

std::string base64Encode(const void* data, std::size_t size);
// Standard alphabet with or without padding; none when malformed or when it would exceed `maxBytes`.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text, std::size_t maxBytes);

// The byte count Base64 text of this length decodes to, from its length and padding alone.
std::size_t base64DecodedSize(std::string_view text);

std::string randomHex(std::size_t bytes);

// A secret of this server for keyed hashes (BLAKE2b) of what it keeps but need not read back.
using ServerKey = std::array<unsigned char, 32>;
ServerKey randomServerKey();
// The key in `file`, made there once (owner-only) when the file does not exist; throws when it
// cannot be read or written, or does not hold a key.
ServerKey serverKeyIn(const std::filesystem::path& file);

}  // namespace brivana::server
