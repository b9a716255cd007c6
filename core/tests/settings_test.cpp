#include <gtest/gtest.h>

#include <algorithm>

#include "fake_shell.h"
#include "preferences/settings.h"

namespace brivana {
namespace {

using testing::FakeShell;

struct LoadCase {
  const char* name;
  std::optional<std::string> stored;
  StudioSettings expected;
};

StudioSettings withVpsUrl(std::string url) {
  StudioSettings s;
  s.vpsUrl = std::move(url);
  return s;
}

TEST(LoadSettings, FallsBackToDefaultsAndLaysStoredKeysOver) {
  StudioSettings mistyped;  // a wrongly typed field keeps its default, the rest still applies
  mistyped.decartModel = "lucy-pro";
  const LoadCase cases[] = {
      {"nothing stored", std::nullopt, {}},
      {"empty text", std::string(""), {}},
      {"not JSON", std::string("{vpsUrl: 'https://x"), {}},
      {"JSON but not an object", std::string("[\"https://x\"]"), {}},
      {"JSON null", std::string("null"), {}},
      {"only vpsUrl", std::string(R"({"vpsUrl":"https://studio.example.com"})"),
       withVpsUrl("https://studio.example.com")},
      {"wrong types", std::string(R"({"vpsUrl":42,"enhancePrompt":"yes","decartModel":"lucy-pro"})"),
       mistyped},
  };
  for (const auto& c : cases) EXPECT_EQ(loadSettings(c.stored), c.expected) << c.name;
}

// A stored record whose unknown key holds a value nested `depth` levels deep.
std::string nestedRecord(int depth) {
  return R"({"vpsUrl":"https://studio.example.com","extra":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(LoadSettings, ValuesNestedPastTheLimitAreUnreadable) {
  EXPECT_EQ(loadSettings(nestedRecord(kMaxJsonDepth - 1)).vpsUrl, "https://studio.example.com");
  EXPECT_EQ(loadSettings(nestedRecord(kMaxJsonDepth + 1)), StudioSettings{});
  EXPECT_EQ(loadSettings(nestedRecord(200'000)), StudioSettings{}) << "no stack is exhausted";
}

TEST(LoadSettings, DefaultsAreTheDocumentedOnes) {
  const StudioSettings s;
  EXPECT_EQ(s.decartModel, "lucy-2.6");
  EXPECT_TRUE(s.enhancePrompt);
  EXPECT_FALSE(s.useVpsProxy);
  EXPECT_EQ(s.vpsUrl, "http://127.0.0.1:8787");
  EXPECT_EQ(saveSettingsText(s),
            R"({"decartApiKey":"","decartModel":"lucy-2.6","enhancePrompt":true,)"
            R"("seedVcEndpoint":"","useVpsProxy":false,"voiceApiKey":"",)"
            R"("vpsUrl":"http://127.0.0.1:8787"})");
}

TEST(StudioSettingsStore, UnknownStoredKeySurvivesTheNextSave) {
  FakeShell shell(FakeShell::Storage{{kSettingsStorageKey,
                    R"({"vpsUrl":"https://a.example","futureFlag":{"nested":[1,2]}})"}});
  shell.start();
  ASSERT_TRUE(shell.app.preferences().state().settingsLoaded);
  EXPECT_EQ(shell.app.preferences().state().settings.vpsUrl, "https://a.example");

  Json saved = settingsToJson(shell.app.preferences().state().settings);
  saved["enhancePrompt"] = false;
  shell.send(protocol::SettingsSaved{saved});

  auto stored = parseJson(shell.storage_.at(kSettingsStorageKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["futureFlag"], Json::parse(R"({"nested":[1,2]})"));
  EXPECT_EQ((*stored)["enhancePrompt"], false);
  EXPECT_EQ((*stored)["vpsUrl"], "https://a.example");
  EXPECT_EQ((*stored)["decartModel"], "lucy-2.6");
  ASSERT_EQ(shell.app.toasts().size(), 1u);
  EXPECT_EQ(shell.app.toasts()[0].text, "Preferences saved");
  EXPECT_EQ(shell.app.toasts()[0].tone, ToastTone::Success);
}

TEST(StudioSettingsStore, BaseUrlChangeIsStoredAtOnceWithoutAToast) {
  FakeShell shell;
  shell.start();
  shell.run(shell.app.changeBaseUrl("https://b.example"));
  EXPECT_EQ(parseJson(shell.storage_.at(kSettingsStorageKey)).value()["vpsUrl"],
            "https://b.example");
  EXPECT_TRUE(shell.app.toasts().empty());
}

TEST(StudioStart, ReadsBothStoredRecordsAndDrawsARoomCode) {
  FakeShell shell(FakeShell::Storage{{kUploadedAvatarsStorageKey, "not json"}});
  shell.start(1234);
  EXPECT_TRUE(shell.app.preferences().state().settingsLoaded);
  EXPECT_EQ(shell.app.preferences().state().settings, StudioSettings{});
  EXPECT_TRUE(shell.app.looks().state().uploadedAvatars.empty());
  const std::string& roomCode = shell.app.peerLink().state().roomCode;
  ASSERT_EQ(roomCode.size(), 6u);
  EXPECT_EQ(roomCode.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);

  FakeShell again;
  again.start(1234);
  EXPECT_EQ(again.app.peerLink().state().roomCode, roomCode) << "the same seed draws the same code";
}

TEST(StudioStart, AStoredValueWithALoneSurrogateStillCompletesTheStart) {
  StudioApp app;
  app.dispatch({0, 0, protocol::Start{7, "brivana://studio", {true, true, true}}});
  auto loaded = protocol::eventFromText(
      R"({"type":"storageLoaded","now":1,"wallNow":1,"key":"brivana.settings.v1",)"
      R"("value":"{\"vpsUrl\":\"http://127.0.0.1:8787\",\"note\":\"\ud800\"}"})");
  ASSERT_TRUE(loaded.event) << loaded.error;
  const auto commands = app.dispatch(*loaded.event);
  EXPECT_TRUE(app.preferences().state().settingsLoaded);
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const protocol::Command& c) {
    auto* request = protocol::get_if<protocol::HttpRequest>(&c);
    return request && request->url == "http://127.0.0.1:8787/health";
  })) << "the sign-up probe runs";
}

TEST(StudioStart, InitialStateMatchesTheFirstPersonaAndVoice) {
  FakeShell shell;
  shell.start();
  const auto& looks = shell.app.looks().state();
  const auto& session = shell.app.liveSession().state();
  EXPECT_EQ(looks.selectedPresetId, "demo-anchor");
  EXPECT_EQ(looks.prompt,
            "Natural everyday real webcam portrait of an American man in a dark grey t-shirt");
  EXPECT_EQ(shell.app.voice().selectedRegionalVoiceId, "rv-us-f");
  EXPECT_EQ(session.engineMode, EngineMode::Demo);
  EXPECT_EQ(session.telemetry.resolution, "1280x720");
  EXPECT_EQ(session.telemetry.state, TelemetryState::Idle);
  EXPECT_EQ(avatarImageSource(looks, "brivana://studio"), "brivana://studio/personas/marcus.jpg");
  EXPECT_EQ(shell.app.viewModel()["micLevels"].size(), 16u);
}

}  // namespace
}  // namespace brivana

namespace brivana::voice {
namespace {

TEST(Catalogue, GenderOfAVoiceIdComesFromTheCatalogueOrThePersonasPairedVoice) {
  struct Case {
    const char* id;
    const char* gender;
  } cases[] = {
      {"47c38ca4-5f35-497b-b1a3-415245fb35e1", "male"},    // Adam, Cartesia
      {"pNInz6obpgDQGcFmaJgB", "male"},                    // Adam, ElevenLabs
      {"db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "female"},  // Sarah
      {"5f21130c-c643-4e44-8d24-e0a63f32e4e2", "female"},  // the Mei persona's own Cartesia voice
      {"86faee7e-bf54-4293-bd90-076138544609", "female"},  // the Sora persona's
      {"not-a-voice", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(genderOfVoiceId(c.id), c.gender) << c.id;
}

}  // namespace
}  // namespace brivana::voice
