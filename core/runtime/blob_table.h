#pragma once
// The blobs the core itself holds: bytes it read or made that must stay with it (an uploaded
// avatar's picture, written back with the stored list), named "blob:core:N". The shell gets
// each one once, through BlobPublish, and messages carry only the id.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/generated/blobs.h"

namespace brivana {

using protocol::BlobId;

struct Blob {
  std::string contentType;
  std::vector<std::uint8_t> bytes;
};

class BlobTable {
 public:
  // Keeps the blob under a new id, never given before in this run.
  BlobId add(Blob blob);
  const Blob* find(std::string_view id) const;
  // Forgets the blob; false when the table does not hold it.
  bool release(std::string_view id);
  size_t size() const { return blobs_.size(); }

 private:
  std::map<BlobId, Blob, std::less<>> blobs_;
  std::uint64_t next_ = 1;
};

// Standard Base64: decoding takes padding or none and gives none on any other character or a
// dangling symbol; encoding pads.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// A data URL's bytes and media type ("data:image/png;base64,…", or percent-encoded without
// ";base64"); none when the text is no data URL or its payload does not decode.
std::optional<Blob> decodeDataUrl(std::string_view url);
// The blob as a base64 data URL of its media type.
std::string encodeDataUrl(const Blob& blob);

}  // namespace brivana
