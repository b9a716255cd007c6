#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "faces.h"

namespace brivana::worker {

enum class Mode { faceswap_hd, liveportrait };

std::optional<Mode> parseMode(std::string_view name);
const char* modeName(Mode mode);

// The studio's chosen portrait and, when the detector finds one, its face.
struct Avatar {
  cv::Mat picture;
  std::optional<Face> face;
};

// Texts drawn on a picture that passes through unchanged.
inline constexpr const char* kNoFaceNotice = "No face found";
inline constexpr const char* kNoAvatarNotice = "No avatar picture set";
inline constexpr const char* kNoAvatarFaceNotice = "No face in the avatar picture";

// Turns one stream's camera pictures into generated ones. Owns the stream's face tracker, so
// pictures of one stream go through one processor, one at a time.
class PictureProcessor {
 public:
  explicit PictureProcessor(FaceFinder finder);

  // "faceswap_hd" keeps the camera's size, "liveportrait" gives `livePortraitSize`. Without a face
  // or an avatar the camera picture comes back with a notice.
  cv::Mat process(const cv::Mat& camera, Mode mode, const std::shared_ptr<const Avatar>& avatar);

 private:
  FaceFinder finder_;
  FaceTracker tracker_;
  std::optional<Mode> lastMode_;
  std::optional<Face>
      restingPose_;  // liveportrait: where the head was when the face was first found
};

// The avatar's face pasted over the camera's, turned and scaled to it, blended into the skin around
// it.
cv::Mat swapFace(const cv::Mat& camera, const Face& cameraFace, const Avatar& avatar);

// "liveportrait" answers with the whole avatar in its own proportions (the studio fits it on a
// blurred backdrop), at least this tall so a 320-pixel camera picture does not make it a thumbnail.
inline constexpr int kLivePortraitMinHeight = 360;
cv::Size livePortraitSize(cv::Size camera, const Avatar& avatar);

// The whole avatar picture, shifted, scaled and turned as the head moved from its resting pose.
cv::Mat followHead(cv::Size camera, const Face& head, const Face& restingPose,
                   const Avatar& avatar);

// A small label in the picture's lower left corner.
void drawNotice(cv::Mat& picture, std::string_view text);

}  // namespace brivana::worker
