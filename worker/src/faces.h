#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace brivana::worker {

struct Face {
  cv::Point2f center;
  float size = 0;  // side of the square the detector gives, pixels
  std::optional<float>
      roll;  // degrees the eye line turns clockwise on screen; none without both eyes
};

// Debian's opencv-data puts the cascades here.
inline constexpr const char* kDefaultCascadeDir = "/usr/share/opencv4/haarcascades";

// Frontal face and eye cascades. Detection keeps scratch state, so each thread owns its own finder.
class FaceFinder {
 public:
  // Throws std::runtime_error naming the file when a cascade cannot be loaded.
  explicit FaceFinder(const std::filesystem::path& cascadeDir = kDefaultCascadeDir);
  ~FaceFinder();
  FaceFinder(FaceFinder&&) noexcept;
  FaceFinder& operator=(FaceFinder&&) noexcept;

  // The largest face in the picture; with `near`, only faces of about that size around it are
  // looked for.
  std::optional<Face> find(const cv::Mat& bgr, const std::optional<Face>& near = std::nullopt);

 private:
  struct Cascades;
  std::unique_ptr<Cascades> cascades_;
};

// Follows one face from picture to picture: searches near the last one first, smooths the jitter of
// the detector, and holds a face that drops out for a picture or two.
class FaceTracker {
 public:
  std::optional<Face> update(FaceFinder& finder, const cv::Mat& bgr);
  void reset();

 private:
  std::optional<Face> last_;
  int misses_ = 0;
};

}  // namespace brivana::worker
