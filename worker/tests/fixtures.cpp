#include "fixtures.h"

#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace brivana::worker::fixtures {

std::filesystem::path portrait(const std::string& name) {
  return std::filesystem::path(BRIVANA_PERSONAS_DIR) / (name + ".jpg");
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

cv::Mat loadPortrait(const std::string& name) {
  return cv::imread(portrait(name).string(), cv::IMREAD_COLOR);
}

cv::Mat room(cv::Size size) {
  cv::Mat picture(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    picture.row(y).setTo(cv::Scalar(90 + 60 * y / size.height, 110, 150 - 50 * y / size.height));
  // A window, a shelf and a lamp: edges and flat areas a blend could bleed into.
  cv::rectangle(picture,
                cv::Rect(size.width / 16, size.height / 8, size.width / 5, size.height / 3),
                cv::Scalar(235, 225, 200), cv::FILLED);
  cv::rectangle(picture,
                cv::Rect(size.width * 3 / 4, size.height / 2, size.width / 5, size.height / 20),
                cv::Scalar(40, 70, 110), cv::FILLED);
  cv::circle(picture, cv::Point(size.width * 7 / 8, size.height / 5), size.height / 14,
             cv::Scalar(120, 220, 250), cv::FILLED);
  return picture;
}

cv::Mat cameraPicture(const std::string& portraitName, cv::Point at, int side, cv::Size size) {
  cv::Mat picture = room(size);
  cv::Mat face;
  cv::resize(loadPortrait(portraitName), face, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  face.copyTo(picture(cv::Rect(at, face.size())));
  return picture;
}

}  // namespace brivana::worker::fixtures

namespace brivana::worker::fixtures {

std::string jpegWithHiddenFrameHeader(int width, int height, std::size_t size) {
  auto frameHeader = [](int w, int h) {
    // Baseline, 8 bits, three components sampled 1×1, all on quantisation table 0.
    return std::string{'\xff',
                       '\xc0',
                       0,
                       17,
                       8,
                       char(h >> 8),
                       char(h & 0xff),
                       char(w >> 8),
                       char(w & 0xff),
                       3,
                       1,
                       0x11,
                       0,
                       2,
                       0x11,
                       0,
                       3,
                       0x11,
                       0};
  };
  std::string jpeg = "\xff\xd8";
  // TEM has no length. A walker that reads one anyway takes the next two bytes as it (6), which
  // lands it on the comment's text; libjpeg skips those two bytes as stray data.
  jpeg += std::string{'\xff', '\x01', 0, 6};
  jpeg += std::string{'\xff', '\xfe', 0, 21} + frameHeader(16, 16);
  jpeg += std::string{'\xff', '\xdb', 0, 67, 0} + std::string(64, '\x01');
  jpeg += frameHeader(width, height);
  jpeg += std::string{'\xff', '\xda', 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0};
  jpeg += std::string(std::max<std::size_t>(size, jpeg.size() + 2) - jpeg.size() - 2, '\0');
  return jpeg + "\xff\xd9";
}

}  // namespace brivana::worker::fixtures
