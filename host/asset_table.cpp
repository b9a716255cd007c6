#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace brivana::host {

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const auto& entry : entries_)
    if (path == entry.path) return &entry;
  return nullptr;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
  const std::string p(path);
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    const AssetEntry* entry = find(candidate);
    if (!entry) continue;
    auto body = decompress(*entry);
    if (!body) return std::nullopt;
    return ServedAsset{entry->path, contentTypeFor(entry->path), std::move(*body)};
  }
  return std::nullopt;
}

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".webm", "video/webm"},
  }};
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes)
      if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.originalSize, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.originalSize)
    return std::nullopt;
  return out;
}

}  // namespace brivana::host
