#include "faces.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace brivana::worker {

namespace {

// Detection runs on a copy at most this wide: faces in the studio's pictures are large, and the
// cascade's cost grows with the pixel count.
constexpr int kDetectWidth = 320;
constexpr int kHeldMisses = 3;       // pictures a lost face is held before it counts as gone
constexpr float kSmoothing = 0.55f;  // share of a new detection in the followed face

cv::CascadeClassifier loadCascade(const std::filesystem::path& file) {
  cv::CascadeClassifier cascade;
  if (!cascade.load(file.string()))
    throw std::runtime_error("cannot load the face detector " + file.string());
  return cascade;
}

cv::Rect largest(const std::vector<cv::Rect>& rects) {
  cv::Rect best;
  for (const auto& r : rects)
    if (r.area() > best.area()) best = r;
  return best;
}

}  // namespace

struct FaceFinder::Cascades {
  cv::CascadeClassifier face;
  cv::CascadeClassifier eye;
  cv::Mat gray;
};

FaceFinder::FaceFinder(const std::filesystem::path& dir)
    : cascades_(
          std::make_unique<Cascades>(Cascades{loadCascade(dir / "haarcascade_frontalface_alt2.xml"),
                                              loadCascade(dir / "haarcascade_eye.xml"),
                                              {}})) {}
FaceFinder::~FaceFinder() = default;
FaceFinder::FaceFinder(FaceFinder&&) noexcept = default;
FaceFinder& FaceFinder::operator=(FaceFinder&&) noexcept = default;

std::optional<Face> FaceFinder::find(const cv::Mat& bgr, const std::optional<Face>& near) {
  if (bgr.empty()) return std::nullopt;
  const double scale = std::min(1.0, double(kDetectWidth) / bgr.cols);
  auto& gray = cascades_->gray;
  cv::Mat small;
  if (scale < 1) cv::resize(bgr, small, {}, scale, scale, cv::INTER_AREA);
  cv::cvtColor(scale < 1 ? small : bgr, gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);

  const cv::Rect frame(0, 0, gray.cols, gray.rows);
  cv::Rect area = frame;
  cv::Size minSize(std::max(20, std::min(gray.cols, gray.rows) / 8), 0);
  cv::Size maxSize;
  if (near) {
    const float side = near->size * float(scale);
    const cv::Point2f c = near->center * float(scale);
    area = cv::Rect(cv::Point(int(c.x - side * 1.3f), int(c.y - side * 1.3f)),
                    cv::Size(int(side * 2.6f), int(side * 2.6f))) &
           frame;
    minSize.width = std::max(20, int(side * 0.65f));
    maxSize = cv::Size(int(side * 1.5f), int(side * 1.5f));
  }
  minSize.height = minSize.width;
  if (area.width < minSize.width || area.height < minSize.height) return std::nullopt;

  std::vector<cv::Rect> faces;
  cascades_->face.detectMultiScale(gray(area), faces, 1.1, 3, cv::CASCADE_SCALE_IMAGE, minSize,
                                   maxSize);
  if (faces.empty()) return std::nullopt;
  const cv::Rect box = largest(faces) + area.tl();

  // Eyes in the upper part of the face give the head's tilt.
  std::optional<float> roll;
  const cv::Rect upper(box.x, box.y + box.height / 6, box.width, box.height / 2);
  std::vector<cv::Rect> eyes;
  cascades_->eye.detectMultiScale(gray(upper & frame), eyes, 1.1, 3, cv::CASCADE_SCALE_IMAGE,
                                  cv::Size(box.width / 8, box.width / 8),
                                  cv::Size(box.width / 3, box.width / 3));
  cv::Rect left, right;
  for (const auto& e : eyes) {
    auto& side = e.x + e.width / 2 < box.width / 2 ? left : right;
    if (e.area() > side.area()) side = e;
  }
  if (!left.empty() && !right.empty()) {
    const cv::Point2f a = (cv::Point2f(left.tl()) + cv::Point2f(left.br())) * 0.5f;
    const cv::Point2f b = (cv::Point2f(right.tl()) + cv::Point2f(right.br())) * 0.5f;
    const float degrees = float(std::atan2(b.y - a.y, b.x - a.x) * 180.0 / CV_PI);
    if (std::abs(degrees) < 40) roll = degrees;
  }

  Face face;
  face.center = (cv::Point2f(box.tl()) + cv::Point2f(box.br())) * float(0.5 / scale);
  face.size = float(box.width / scale);
  face.roll = roll;
  return face;
}

std::optional<Face> FaceTracker::update(FaceFinder& finder, const cv::Mat& bgr) {
  auto found = last_ ? finder.find(bgr, last_) : std::nullopt;
  if (!found) found = finder.find(bgr);
  if (!found) {
    if (last_ && ++misses_ <= kHeldMisses) return last_;
    last_.reset();
    return std::nullopt;
  }
  misses_ = 0;
  if (!last_) {
    last_ = found;
    return last_;
  }
  auto blend = [](float from, float to) { return from + (to - from) * kSmoothing; };
  last_->center = {blend(last_->center.x, found->center.x),
                   blend(last_->center.y, found->center.y)};
  last_->size = blend(last_->size, found->size);
  if (found->roll) last_->roll = last_->roll ? blend(*last_->roll, *found->roll) : *found->roll;
  return last_;
}

void FaceTracker::reset() {
  last_.reset();
  misses_ = 0;
}

}  // namespace brivana::worker
