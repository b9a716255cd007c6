#include <gtest/gtest.h>

#include <regex>

#include "fake_shell.h"

namespace brivana {
namespace {

using testing::FakeShell;

std::vector<std::string> visibleTexts(const StudioApp& app) {
  std::vector<std::string> texts;
  for (const auto& t : app.toasts()) texts.push_back(t.text);
  return texts;
}

TEST(ToastQueue, SixToastsInASecondLeaveTheLastThreeEachGone3400MsAfterItAppeared) {
  FakeShell shell;
  shell.start();
  for (int i = 0; i < 6; ++i) {
    shell.advanceTo(i * 200.0);
    shell.run(shell.app.showToast("toast " + std::to_string(i)));
  }
  EXPECT_EQ(visibleTexts(shell.app),
            (std::vector<std::string>{"toast 3", "toast 4", "toast 5"}));

  // toast k was pushed at k*200 ms.
  for (int k = 3; k < 6; ++k) {
    shell.advanceTo(k * 200.0 + 3399);
    EXPECT_EQ(visibleTexts(shell.app).front(), "toast " + std::to_string(k)) << "still there at +3399";
    shell.advanceTo(k * 200.0 + 3400);
    auto texts = visibleTexts(shell.app);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "toast " + std::to_string(k)), 0)
        << "gone at +3400";
  }
  EXPECT_TRUE(visibleTexts(shell.app).empty());
}

TEST(ToastQueue, DroppedToastsLeaveNoTimerBehindAndIdsCarryWallTime) {
  FakeShell shell;
  shell.start();
  for (int i = 0; i < 4; ++i) shell.run(shell.app.showToast("t" + std::to_string(i), ToastTone::Error));
  const auto& toasts = shell.app.toasts();
  ASSERT_EQ(toasts.size(), 3u);
  const std::regex idShape(R"(1700000000000-0\.\d+(e-\d+)?)");
  for (const auto& t : toasts) {
    EXPECT_TRUE(std::regex_match(t.id, idShape)) << t.id;
    EXPECT_EQ(t.tone, ToastTone::Error);
  }
  EXPECT_EQ(shell.timersOf("toast").size(), 3u);
  EXPECT_NE(toasts[0].id, toasts[1].id);
  EXPECT_EQ(visibleTexts(shell.app), (std::vector<std::string>{"t1", "t2", "t3"}));
}

TEST(ToastQueue, DefaultToneIsInfo) {
  FakeShell shell;
  shell.start();
  shell.run(shell.app.showToast("hello"));
  EXPECT_EQ(shell.app.viewModel()["toasts"][0]["tone"], "info");
}

}  // namespace
}  // namespace brivana
