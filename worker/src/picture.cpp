#include "picture.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <opencv2/imgcodecs.hpp>

namespace brivana::worker {

namespace {

const auto* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool isWebp(std::string_view b) {
  return b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP";
}
bool isPng(std::string_view b) {
  return startsWith(b, "\x89PNG\r\n\x1a\n");
}
bool isJpeg(std::string_view b) {
  return startsWith(b, "\xff\xd8\xff");
}

std::uint32_t bigEndian(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

std::optional<PictureSize> pngSize(std::string_view b) {
  // The IHDR chunk always comes first: length, "IHDR", width, height.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  const auto w = bigEndian(b, 16, 4), h = bigEndian(b, 20, 4);
  if (w > 1u << 30 || h > 1u << 30) return PictureSize{1 << 30, 1 << 30};
  return PictureSize{int(w), int(h)};
}

std::optional<PictureSize> jpegSize(std::string_view b) {
  // Walk the marker segments up to the first start-of-frame, which carries the size.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<std::uint8_t>(b[at]) != 0xff) return std::nullopt;
    const auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (marker == 0xff) {
      ++at;  // fill byte
      continue;
    }
    const auto length = bigEndian(b, at + 2, 2);
    const bool startOfFrame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (startOfFrame) {
      if (at + 9 > b.size()) return std::nullopt;
      return PictureSize{int(bigEndian(b, at + 7, 2)), int(bigEndian(b, at + 5, 2))};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureSize> webpSize(std::string_view b) {
  int w = 0, h = 0;
  if (!WebPGetInfo(bytesOf(b), b.size(), &w, &h)) return std::nullopt;
  return PictureSize{w, h};
}

constexpr const char* kDamaged = "The picture is damaged or cut short.";

// A refusal for a picture of this size, none when it fits.
std::optional<DecodedPicture> refuseSize(std::optional<PictureSize> size,
                                         const PictureLimits& limits) {
  if (!size || size->width <= 0 || size->height <= 0) return DecodedPicture{{}, kDamaged};
  if (size->width > limits.maxWidth || size->height > limits.maxHeight)
    return DecodedPicture{{},
                          "The picture is " + std::to_string(size->width) + "x" +
                              std::to_string(size->height) + " pixels; at most " +
                              std::to_string(limits.maxWidth) + "x" +
                              std::to_string(limits.maxHeight) + " is accepted.",
                          true};
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> readPictureSize(std::string_view bytes) {
  if (isWebp(bytes)) return webpSize(bytes);
  if (isPng(bytes)) return pngSize(bytes);
  if (isJpeg(bytes)) return jpegSize(bytes);
  return std::nullopt;
}

DecodedPicture decodeWebp(std::string_view bytes, const PictureLimits& limits) {
  if (!isWebp(bytes)) return {{}, "The picture is not WebP."};
  if (auto refused = refuseSize(webpSize(bytes), limits)) return *refused;
  int w = 0, h = 0;
  WebPGetInfo(bytesOf(bytes), bytes.size(), &w, &h);
  cv::Mat bgr(h, w, CV_8UC3);
  if (!WebPDecodeBGRInto(bytesOf(bytes), bytes.size(), bgr.data, bgr.total() * bgr.elemSize(),
                         int(bgr.step)))
    return {{}, kDamaged};
  return {bgr, ""};
}

DecodedPicture decodeUpload(std::string_view bytes, const PictureLimits& limits) {
  if (isWebp(bytes)) return decodeWebp(bytes, limits);
  if (!isPng(bytes) && !isJpeg(bytes)) return {{}, "The picture must be a JPEG, PNG or WebP file."};
  if (auto refused = refuseSize(readPictureSize(bytes), limits)) return *refused;
  const cv::Mat raw(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
  cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
  // The header was checked, but the decoder has the last word on what the data holds.
  if (bgr.empty() || bgr.cols > limits.maxWidth || bgr.rows > limits.maxHeight)
    return {{}, kDamaged};
  return {bgr, ""};
}

std::string encodeWebp(const cv::Mat& bgr, float quality) {
  CV_Assert(bgr.type() == CV_8UC3);
  std::uint8_t* out = nullptr;
  const auto size = WebPEncodeBGR(bgr.data, bgr.cols, bgr.rows, int(bgr.step), quality, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

}  // namespace brivana::worker
