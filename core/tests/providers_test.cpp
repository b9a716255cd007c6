#include <gtest/gtest.h>

#include "fake_shell.h"

namespace brivana {
namespace {

using testing::FakeShell;

TEST(ProviderFlags, MissingOrNonBooleanFlagsAreFalse) {
  auto flags = providerFlagsFromJson(Json::parse(R"({"fal":true,"simli":"true","openai":1})"));
  EXPECT_TRUE(flags.fal);
  EXPECT_FALSE(flags.simli);
  EXPECT_FALSE(flags.openai);
  EXPECT_FALSE(flags.decart);
  EXPECT_FALSE(flags.falLiveModel.has_value());
  EXPECT_EQ(providerFlagsFromJson(Json::parse(R"({"falLiveModel":"fal-ai/x"})")).falLiveModel,
            "fal-ai/x");
  EXPECT_EQ(providerFlagsFromJson(Json::parse("[true]")), ProviderFlags{});
}

TEST(ProviderRule, AnyCloudVideoProviderSelectsTheCloudEngine) {
  struct Case {
    const char* flags;
    EngineMode expected;
  } cases[] = {
      {R"({"fal":true})", EngineMode::Cloud},
      {R"({"elevenlabs":true})", EngineMode::Demo},
      {R"({"personalive":true})", EngineMode::Cloud},
      {R"({"simli":true})", EngineMode::Cloud},
      {R"({"decart":true})", EngineMode::Cloud},
      {R"({"openai":true,"gemini":true,"cartesia":true,"seedVc":true})", EngineMode::Demo},
      {R"({})", EngineMode::Demo},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.start();
    shell.run(shell.app.deliverProviders(providerFlagsFromJson(Json::parse(c.flags))));
    EXPECT_EQ(shell.app.liveSession().state().engineMode, c.expected) << c.flags;
    EXPECT_EQ(shell.app.viewModel()["hasDecartKey"], c.expected == EngineMode::Cloud) << c.flags;
  }
}

TEST(ProviderRule, FlagsTurningOffNeverSwitchBackToTheDemo) {
  FakeShell shell;
  shell.start();
  shell.run(shell.app.deliverProviders(providerFlagsFromJson(Json::parse(R"({"fal":true})"))));
  EXPECT_TRUE(shell.app.viewModel()["canRelockPose"]);
  shell.run(shell.app.deliverProviders(ProviderFlags{}));
  EXPECT_EQ(shell.app.liveSession().state().engineMode, EngineMode::Cloud);
  EXPECT_FALSE(shell.app.account().state().providers.fal);
  EXPECT_FALSE(shell.app.viewModel()["canRelockPose"]);
}

}  // namespace
}  // namespace brivana
