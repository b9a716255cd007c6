#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "engines/engine_contract.h"
#include "protocol/generated/gpu_worker.h"
#include "protocol/generated/looks.h"
#include "protocol/strict_json.h"

namespace brivana::engines {
namespace {

std::set<std::string> keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

TEST(EngineContract, EachEngineIsGivenOnlyTheOptionsItReads) {
  EngineConnectOptions o;
  o.vpsUrl = "https://b";
  o.localStream = "cam";
  struct Case {
    EngineName kind;
    std::set<std::string> fields;
  } cases[] = {
      {EngineName::Gpu, {"vpsUrl", "authToken", "mode", "avatarImageSource", "localStream", "plan"}},
      // The kit engines are given what their backend credential step gave, not the backend.
      {EngineName::Simli,
       {"sessionToken", "iceServers", "localStream", "listenToMic", "handOverTries", "handOverIntervalMs"}},
      {EngineName::Decart, {"apiKey", "model", "prompt", "avatarImage", "mirror", "localStream"}},
      {EngineName::Cloud,
       {"path", "edenPlan", "vpsUrl", "authToken", "endpointId", "prompt", "avatarImageUrl", "backgroundPrompt",
        "backgroundImageUrl", "localStream", "flux"}},
  };
  for (const auto& c : cases) {
    const Json sent = connectOptionsFor(c.kind, o);
    EXPECT_EQ(keys(sent), c.fields) << protocol::toString(c.kind);
    EXPECT_EQ(sent["localStream"], "cam");
  }
  EXPECT_EQ(connectOptionsFor(EngineName::Cloud, o)["authToken"], "") << "signed out: empty token";
}

protocol::ProviderFlags flags(std::initializer_list<bool protocol::ProviderFlags::*> on) {
  protocol::ProviderFlags f;
  for (auto field : on) f.*field = true;
  return f;
}

TEST(EngineContract, TheChoiceTakesTheFirstEngineOnAndChecksTheCameraWhereItsRowSays) {
  using P = protocol::ProviderFlags;
  constexpr const char* gpuCamera =
      "Camera permission is required for your 1080p GPU WebRTC server. Switching to Demo Preview.";
  constexpr const char* cloudCamera = "Camera permission is required for Cloud HD Live. Switching to Demo Preview.";
  struct Case {
    const char* name;
    protocol::ProviderFlags flags;
    bool camera;
    std::optional<EngineName> engine;
    const char* cameraText;
  } cases[] = {
      {"everything on", flags({&P::personalive, &P::simli, &P::decart, &P::fal}), true, EngineName::Gpu, nullptr},
      {"gpu without a camera", flags({&P::personalive, &P::simli}), false, std::nullopt, gpuCamera},
      {"simli needs no camera", flags({&P::simli, &P::decart}), false, EngineName::Simli, nullptr},
      {"decart before fal", flags({&P::decart, &P::fal}), true, EngineName::Decart, nullptr},
      {"fal alone", flags({&P::fal}), true, EngineName::Cloud, nullptr},
      {"fal without a camera", flags({&P::fal}), false, std::nullopt, cloudCamera},
      {"only a voice vendor", flags({&P::elevenlabs}), true, std::nullopt, nullptr},
      // The cloud rows test the camera once, before any of their flags: nothing on still asks.
      {"nothing on, no camera", flags({}), false, std::nullopt, cloudCamera},
  };
  for (const auto& c : cases) {
    const auto choice = chooseEngine(c.flags, c.camera);
    EXPECT_EQ(choice.engine ? std::optional(choice.engine->kind) : std::nullopt, c.engine) << c.name;
    EXPECT_STREQ(choice.missingCameraText ? choice.missingCameraText : "(none)",
                 c.cameraText ? c.cameraText : "(none)")
        << c.name;
  }
}

TEST(EngineContract, OnlyTheGpuWorkerAsksForAFullHdCapture) {
  using P = protocol::ProviderFlags;
  const auto gpu = captureFor(flags({&P::personalive, &P::fal}));
  ASSERT_TRUE(gpu);
  EXPECT_EQ(std::tuple(gpu->width, gpu->height, gpu->frameRate), std::tuple(1920, 1080, 60));
  EXPECT_FALSE(captureFor(flags({&P::simli, &P::fal})));
  EXPECT_FALSE(captureFor(flags({})));
}

TEST(EngineContract, EveryRemoteEngineIsChosenAndTornDownOnce) {
  std::multiset<EngineName> chosen, torn;
  for (const auto* e : engineChoice()) chosen.insert(e->kind);
  for (const auto* e : engineTeardown()) torn.insert(e->kind);
  EXPECT_EQ(chosen, torn);
  EXPECT_EQ(chosen.count(EngineName::Demo), 0u);
  for (auto kind : chosen) {
    EXPECT_EQ(chosen.count(kind), 1u) << protocol::toString(kind);
    EXPECT_EQ(descriptorOf(kind).kind, kind);
    EXPECT_NE(descriptorOf(kind).provider, nullptr);
  }
}

// Whether the schema lets a command of kind T name this engine.
template <typename T>
bool schemaSends(EngineName kind) {
  Json command = sample(std::in_place_type<T>);
  command["engine"] = protocol::toString(kind);
  try {
    (void)command.get<T>();
    return true;
  } catch (const protocol::strict::ParseError&) {
    return false;
  }
}

// The schema's table of drivers and the engine records say the same: a live update goes to the
// engines whose record takes it, the rest to every engine with a driver.
TEST(EngineContract, TheSchemaSendsEachEngineWhatItsRecordTakes) {
  for (auto kind : {EngineName::Demo, EngineName::Decart, EngineName::Cloud, EngineName::Gpu, EngineName::Simli}) {
    const auto& record = descriptorOf(kind);
    const bool driven = record.provider != nullptr;
    const auto name = protocol::toString(kind);
    EXPECT_EQ(schemaSends<protocol::EngineConnect>(kind), driven) << name;
    EXPECT_EQ(schemaSends<protocol::EngineDisconnect>(kind), driven) << name;
    EXPECT_EQ(schemaSends<protocol::EngineSpeakAudio>(kind), driven) << name;
    EXPECT_EQ(schemaSends<protocol::EngineSendAudio>(kind), driven) << name;
    EXPECT_EQ(schemaSends<protocol::EngineUpdatePrompt>(kind), record.promptUpdates != PromptUpdates::None) << name;
    EXPECT_EQ(schemaSends<protocol::EngineUpdateAvatar>(kind), record.avatarSwaps.has_value()) << name;
    EXPECT_EQ(schemaSends<protocol::EngineUpdateBackground>(kind), record.takesBackground) << name;
    EXPECT_EQ(schemaSends<protocol::EngineRelockPose>(kind), record.relocksPose) << name;
    EXPECT_EQ(schemaSends<protocol::EngineSetMode>(kind), kind == EngineName::Gpu) << name;
  }
}

}  // namespace
}  // namespace brivana::engines
