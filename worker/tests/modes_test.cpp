#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "modes.h"

namespace brivana::worker {
namespace {

using fixtures::cameraPicture;

std::shared_ptr<const Avatar> avatarOf(const std::string& name) {
  auto avatar = std::make_shared<Avatar>();
  avatar->picture = fixtures::loadPortrait(name);
  avatar->face = FaceFinder().find(avatar->picture);
  return avatar;
}

double meanDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = {}) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  const auto mean = cv::mean(diff, mask);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

cv::Rect around(const Face& face, float scale) {
  const float half = face.size * scale / 2;
  return cv::Rect(cv::Point(int(face.center.x - half), int(face.center.y - half)),
                  cv::Size(int(2 * half), int(2 * half)));
}

TEST(FaceFinder, FindsTheFaceOfEveryPersonaPortrait) {
  FaceFinder finder;
  for (const char* name : {"brivana3d", "director", "elena", "marcus", "nova", "sora"}) {
    const auto picture = fixtures::loadPortrait(name);
    const auto face = finder.find(picture);
    ASSERT_TRUE(face) << name;
    // The drawn portraits centre the face horizontally, in the upper middle.
    EXPECT_NEAR(face->center.x, picture.cols / 2, picture.cols / 10) << name;
    EXPECT_GT(face->size, picture.cols / 5) << name;
  }
  EXPECT_FALSE(finder.find(fixtures::room()));
}

TEST(FaceSwap, ChangesTheFaceAndKeepsTheRoom) {
  const auto avatar = avatarOf("elena");
  ASSERT_TRUE(avatar->face);
  const cv::Mat camera = cameraPicture("marcus", {170, 40}, 300);
  PictureProcessor processor{FaceFinder()};
  const cv::Mat out = processor.process(camera, Mode::faceswap_hd, avatar);
  ASSERT_EQ(out.size(), camera.size());

  const auto face = FaceFinder().find(camera);
  ASSERT_TRUE(face);
  // The middle of the face is the avatar's now.
  const cv::Rect inner = around(*face, 0.5f);
  EXPECT_GT(meanDifference(out(inner), camera(inner)), 10.0);
  // Outside the area the blend may touch, not one pixel moved.
  cv::Mat outside(camera.size(), CV_8UC1, cv::Scalar(255));
  outside(around(*face, 2.0f) & cv::Rect(0, 0, camera.cols, camera.rows)).setTo(0);
  cv::Mat diff;
  cv::absdiff(out, camera, diff);
  cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(diff & outside), 0);
  // What was pasted is still a face where the user's was.
  const auto swapped = FaceFinder().find(out);
  ASSERT_TRUE(swapped);
  EXPECT_LT(cv::norm(swapped->center - face->center), face->size * 0.2);
}

TEST(LivePortrait, TheAvatarFollowsTheHead) {
  const auto avatar = avatarOf("elena");
  PictureProcessor processor{FaceFinder()};
  const cv::Size size(320, 180);
  const cv::Mat resting = cameraPicture("marcus", {90, 20}, 150, size);
  const cv::Mat moved = cameraPicture("marcus", {130, 20}, 150, size);  // 40 px to the right

  const cv::Mat first = processor.process(resting, Mode::liveportrait, avatar);
  // The whole avatar, square as its portrait, at least 360 pixels tall: its own picture in the
  // resting pose.
  ASSERT_EQ(first.size(), cv::Size(360, 360));
  cv::Mat portrait;
  cv::resize(avatar->picture, portrait, first.size(), 0, 0, cv::INTER_AREA);
  EXPECT_LT(meanDifference(first, portrait), 3.0);
  cv::Mat later;
  for (int i = 0; i < 8; ++i)
    later = processor.process(moved, Mode::liveportrait, avatar);  // the smoothing settles

  FaceFinder finder;
  const auto before = finder.find(first), after = finder.find(later);
  ASSERT_TRUE(before && after);
  // 40 camera pixels are 80 of the twice as tall answer.
  EXPECT_NEAR(after->center.x - before->center.x, 80, 12);
  EXPECT_NEAR(after->center.y, before->center.y, 8);
}

enum class AvatarKind { none, faceless, portrait };

struct PassThroughCase {
  const char* what;
  Mode mode;
  AvatarKind avatar;
  bool cameraHasFace;
};

TEST(PictureProcessor, WithoutAFaceOrAvatarTheCameraPassesWithANotice) {
  const std::shared_ptr<const Avatar> avatars[] = {
      nullptr, std::make_shared<Avatar>(Avatar{fixtures::room(), std::nullopt}), avatarOf("elena")};
  const PassThroughCase cases[] = {
      {"no face in the camera, face swap", Mode::faceswap_hd, AvatarKind::portrait, false},
      {"no face in the camera, live portrait", Mode::liveportrait, AvatarKind::portrait, false},
      {"no avatar", Mode::liveportrait, AvatarKind::none, true},
      {"an avatar without a face, face swap", Mode::faceswap_hd, AvatarKind::faceless, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat camera =
        c.cameraHasFace ? cameraPicture("marcus", {170, 40}, 300) : fixtures::room();
    PictureProcessor processor{FaceFinder()};
    const cv::Mat out = processor.process(camera, c.mode, avatars[int(c.avatar)]);
    ASSERT_EQ(out.size(), camera.size());
    // The notice sits in the lower left; everything above it is the camera's own picture.
    const cv::Rect top(0, 0, camera.cols, camera.rows * 3 / 4);
    EXPECT_EQ(meanDifference(out(top), camera(top)), 0.0);
    const cv::Rect corner(0, camera.rows * 3 / 4, camera.cols / 4, camera.rows / 4);
    EXPECT_GT(meanDifference(out(corner), camera(corner)), 5.0);
  }
}

}  // namespace
}  // namespace brivana::worker
