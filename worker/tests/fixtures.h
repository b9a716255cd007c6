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

}  // namespace brivana::worker::fixtures
