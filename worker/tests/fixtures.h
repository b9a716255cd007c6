#pragma once

#include <filesystem>
#include <string>

#include <opencv2/core/mat.hpp>

namespace brivana::worker::fixtures {

// The studio's persona portraits serve as faces: one is the avatar, another stands in for the user.
std::filesystem::path portrait(const std::string& name);
std::string fileBytes(const std::filesystem::path& file);
cv::Mat loadPortrait(const std::string& name);

// A room with no face in it, of the size the studio sends in "faceswap_hd".
cv::Mat room(cv::Size size = {640, 360});

// The room with a portrait pasted into it, its top left corner at `at`, scaled to `side` pixels.
cv::Mat cameraPicture(const std::string& portraitName, cv::Point at, int side,
                      cv::Size size = {640, 360});

// A JPEG of `size` bytes whose frame header declares width×height, with a second one of 16×16
// hidden in a comment behind a TEM marker, where a walker that takes TEM for a segment with a
// length finds it first. Its scan holds no picture: only its header is of interest.
std::string jpegWithHiddenFrameHeader(int width, int height, std::size_t size);

}  // namespace brivana::worker::fixtures
