#include "modes.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <utility>

namespace brivana::worker {

std::optional<Mode> parseMode(std::string_view name) {
  if (name == "faceswap_hd") return Mode::faceswap_hd;
  if (name == "liveportrait") return Mode::liveportrait;
  return std::nullopt;
}

const char* modeName(Mode mode) {
  return mode == Mode::faceswap_hd ? "faceswap_hd" : "liveportrait";
}

namespace {

// 3×3 form of a 2×3 affine matrix, so transforms can be chained.
cv::Matx33d full(const cv::Mat& affine) {
  cv::Matx33d m = cv::Matx33d::eye();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = affine.at<double>(r, c);
  return m;
}

cv::Mat affinePart(const cv::Matx33d& m) {
  return cv::Mat(cv::Matx23d(m.val));
}

// Turns by `degrees` clockwise on screen and scales by `scale` about `pivot`, then moves `pivot` to
// `to`.
cv::Matx33d turnScaleMove(cv::Point2f pivot, float degrees, double scale, cv::Point2f to) {
  cv::Matx33d m = full(cv::getRotationMatrix2D(pivot, -degrees, scale));
  m(0, 2) += to.x - pivot.x;
  m(1, 2) += to.y - pivot.y;
  return m;
}

float rollOf(const Face& face) {
  return face.roll.value_or(0.f);
}

}  // namespace

cv::Mat swapFace(const cv::Mat& camera, const Face& cameraFace, const Avatar& avatar) {
  const Face& from = *avatar.face;
  const float turn = cameraFace.roll && from.roll ? *cameraFace.roll - *from.roll : 0.f;
  const auto toCamera =
      turnScaleMove(from.center, turn, cameraFace.size / from.size, cameraFace.center);

  // Only the face's surroundings take part: the warp and the Poisson blend cost grows with their
  // area.
  const cv::Rect frame(0, 0, camera.cols, camera.rows);
  const float s = cameraFace.size;
  const cv::Rect area =
      cv::Rect(cv::Point(int(cameraFace.center.x - s), int(cameraFace.center.y - s)),
               cv::Size(int(2 * s), int(2 * s))) &
      frame;
  if (area.width < 16 || area.height < 16) return camera.clone();
  cv::Matx33d shift = cv::Matx33d::eye();
  shift(0, 2) = -area.x;
  shift(1, 2) = -area.y;
  cv::Mat warped;
  cv::warpAffine(avatar.picture, warped, affinePart(shift * toCamera), area.size(),
                 cv::INTER_LINEAR, cv::BORDER_REPLICATE);

  // The oval from brows to chin, turned with the head; it stays a pixel clear of the edge, as the
  // blend needs.
  cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
  const cv::Point2f centre = cameraFace.center - cv::Point2f(area.tl()) + cv::Point2f(0, s * 0.06f);
  cv::ellipse(mask, cv::RotatedRect(centre, cv::Size2f(s * 0.7f, s * 0.95f), rollOf(cameraFace)),
              255, cv::FILLED);
  cv::rectangle(mask, cv::Rect(0, 0, mask.cols, mask.rows), 0, 2);
  const cv::Rect kept = cv::boundingRect(mask);
  if (kept.width < 8 || kept.height < 8) return camera.clone();

  cv::Mat out = camera.clone();
  cv::Mat region = out(area);
  cv::Mat blended;
  cv::seamlessClone(warped, region, mask,
                    cv::Point(kept.x + kept.width / 2, kept.y + kept.height / 2), blended,
                    cv::NORMAL_CLONE);
  // A light unsharp mask inside the oval gives back the detail the warp and the blend soften.
  cv::Mat soft, sharp;
  cv::GaussianBlur(blended, soft, cv::Size(0, 0), std::max(1.0, s / 80.0));
  cv::addWeighted(blended, 1.6, soft, -0.6, 0, sharp);
  sharp.copyTo(blended, mask);
  blended.copyTo(region);
  return out;
}

cv::Size livePortraitSize(cv::Size camera, const Avatar& avatar) {
  const int height = std::min(avatar.picture.rows, std::max(camera.height, kLivePortraitMinHeight));
  return {std::max(1, int(std::lround(double(height) * avatar.picture.cols / avatar.picture.rows))),
          height};
}

cv::Mat followHead(cv::Size camera, const Face& head, const Face& restingPose,
                   const Avatar& avatar) {
  const cv::Mat& picture = avatar.picture;
  const cv::Size size = livePortraitSize(camera, avatar);
  const double fit = double(size.height) / picture.rows;
  // The avatar's face is the pivot, so it turns and grows in place, and moves as far as the head
  // did.
  const cv::Point2f pivot =
      (avatar.face ? avatar.face->center : cv::Point2f(picture.cols * 0.5f, picture.rows * 0.5f)) *
      float(fit);
  const float cameraToOutput = float(size.height) / camera.height;
  cv::Matx33d rest = cv::Matx33d::eye();
  rest(0, 0) = rest(1, 1) = fit;
  const auto pose =
      turnScaleMove(pivot, rollOf(head) - rollOf(restingPose), head.size / restingPose.size,
                    pivot + (head.center - restingPose.center) * cameraToOutput);
  cv::Mat out;
  cv::warpAffine(picture, out, affinePart(pose * rest), size, cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  return out;
}

void drawNotice(cv::Mat& picture, std::string_view text) {
  const double fontScale = std::max(0.35, picture.cols / 1200.0);
  const int thickness = picture.cols >= 480 ? 2 : 1;
  int baseline = 0;
  const auto textSize =
      cv::getTextSize(std::string(text), cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
  const int pad = std::max(4, textSize.height / 2);
  const cv::Rect box(pad, picture.rows - textSize.height - baseline - 3 * pad,
                     textSize.width + 2 * pad, textSize.height + baseline + 2 * pad);
  cv::Mat under = picture(box & cv::Rect(0, 0, picture.cols, picture.rows));
  under.convertTo(under, -1, 0.35);
  cv::putText(picture, std::string(text), {box.x + pad, box.y + pad + textSize.height},
              cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255, 255, 255), thickness,
              cv::LINE_AA);
}

PictureProcessor::PictureProcessor(FaceFinder finder) : finder_(std::move(finder)) {}

cv::Mat PictureProcessor::process(const cv::Mat& camera, Mode mode,
                                  const std::shared_ptr<const Avatar>& avatar) {
  const auto lastMode = std::exchange(lastMode_, mode);
  auto passThrough = [&](const char* notice) {
    cv::Mat out = camera.clone();
    drawNotice(out, notice);
    return out;
  };
  if (!avatar) return passThrough(kNoAvatarNotice);
  if (mode == Mode::faceswap_hd && !avatar->face) return passThrough(kNoAvatarFaceNotice);
  const auto face = tracker_.update(finder_, camera);
  if (!face) {
    restingPose_.reset();
    return passThrough(kNoFaceNotice);
  }
  if (mode == Mode::faceswap_hd) return swapFace(camera, *face, *avatar);
  // A switch to this mode starts from the head's pose at the switch.
  if (!restingPose_ || lastMode != Mode::liveportrait) restingPose_ = face;
  return followHead(camera.size(), *face, *restingPose_, *avatar);
}

}  // namespace brivana::worker
