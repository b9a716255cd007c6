// The effects and the scene prompt they compose with the look text.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "looks/effects.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

TEST(ComposePrompt, AppendsTheEffectToTheTrimmedLookText) {
  const auto* cyber = &looks::effectOrDefault("fx-cyberpunk");
  EXPECT_EQ(looks::composePrompt("  a studio look \n", cyber),
            "a studio look, cyberpunk neon rim lighting, futuristic rain reflections, high contrast");
  EXPECT_EQ(looks::composePrompt("   ", cyber), cyber->promptAddon);
  EXPECT_EQ(looks::composePrompt(" look ", &looks::effectOrDefault("fx-none")), "look");
  EXPECT_EQ(looks::composePrompt(" look ", nullptr), "look");
}

}  // namespace
}  // namespace brivana
