#include "picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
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

// libjpeg reports a fatal error through `error_exit`, which must not return: it jumps back to
// the reader, which frees what the library holds. Nothing with a destructor lives in between.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf leave;
};

[[noreturn]] void leaveJpeg(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->leave, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

// The size the decoders will decode, read by their own header parsers: a header walker of our
// own can be led to another frame header than the one libjpeg decodes.
std::optional<PictureSize> jpegSize(std::string_view b) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = leaveJpeg;
  errors.base.output_message = ignoreJpegMessage;
  if (setjmp(errors.leave)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytesOf(b), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&info, TRUE);
  const PictureSize size{int(info.image_width), int(info.image_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

std::optional<PictureSize> pngSize(std::string_view b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::optional<PictureSize> size;
  if (png_image_begin_read_from_memory(&image, b.data(), b.size()))
    size = PictureSize{int(std::min<png_uint_32>(image.width, 1u << 30)),
                       int(std::min<png_uint_32>(image.height, 1u << 30))};
  png_image_free(&image);
  return size;
}

std::optional<PictureSize> webpSize(std::string_view b) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytesOf(b), b.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  return PictureSize{features.width, features.height};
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
  const auto size = webpSize(bytes);
  if (auto refused = refuseSize(size, limits)) return *refused;
  cv::Mat bgr(size->height, size->width, CV_8UC3);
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
  cv::Mat bgr;
  try {
    bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    // OpenCV throws for what its decoders refuse; for the sender that is a damaged picture.
    return {{}, kDamaged};
  }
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
