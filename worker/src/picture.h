#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace brivana::worker {

// What a stream picture or an avatar may be at most: the studio sends 320 or 640 pixels wide, an
// avatar is a portrait photo. A picture is measured by its decoder's own header parser (libjpeg,
// libpng, libwebp) before any pixel is allocated.
struct PictureLimits {
  int maxWidth = 1920;
  int maxHeight = 1920;
};

struct DecodedPicture {
  cv::Mat bgr;            // empty when the picture was refused
  std::string error;      // why, for a `detail` or a log line
  bool tooLarge = false;  // refused for its size rather than its content
};

// A WebP picture from the stream, as 8-bit BGR.
DecodedPicture decodeWebp(std::string_view bytes, const PictureLimits& limits);

// An uploaded avatar: JPEG, PNG or WebP, told apart by their signatures. Never throws: what the
// decoders refuse is a damaged picture.
DecodedPicture decodeUpload(std::string_view bytes, const PictureLimits& limits);

// Lossy WebP of an 8-bit BGR picture; quality 0–100.
std::string encodeWebp(const cv::Mat& bgr, float quality);

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Width and height from a JPEG, PNG or WebP header, as the decoder reads it; none when the bytes
// are none of these or their header is damaged or cut short.
std::optional<PictureSize> readPictureSize(std::string_view bytes);

}  // namespace brivana::worker
