// The look of the live character: effects and the scene prompt on each engine, the virtual
// background live and idle, and the uploaded avatar library with its store.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fake_shell.h"
#include "live_studio.h"
#include "looks/backgrounds.h"
#include "looks/effects.h"

namespace brivana {
namespace {

using protocol::EngineName;
using testing::Session;

const char* flagsFor(EngineName engine) {
  switch (engine) {
    case EngineName::Gpu: return R"({"personalive":true})";
    case EngineName::Simli: return R"({"simli":true})";
    case EngineName::Decart: return R"({"decart":true})";
    case EngineName::Cloud: return R"({"fal":true})";
    case EngineName::Demo: return "{}";
  }
  return "{}";
}

struct LiveOn : Session {
  explicit LiveOn(EngineName engine) : Session(flagsFor(engine)) { goLiveWith(engine); }
};

// ---- effects and the scene prompt ----

TEST(ComposePrompt, WithAndWithoutAnEffectOrALookText) {
  const auto* noir = &looks::effectOrDefault("fx-noir");
  const auto* none = &looks::effectOrDefault("fx-none");
  const struct {
    const char* look;
    const looks::LiveEffect* effect;
    std::string expected;
  } cases[] = {
      {"  a look \n", none, "a look"},  // no trailing comma
      {"a look", nullptr, "a look"},
      {"a look", noir, "a look, " + noir->promptAddon},
      {"   ", noir, noir->promptAddon},
      {"", none, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(looks::composePrompt(c.look, c.effect), c.expected) << c.look;
}

TEST(EffectSelection, EachEngineGetsTheComposedPromptAndItsMessage) {
  const struct {
    EngineName engine;
    bool sent;
    const char* toast;  // right after the click
  } cases[] = {
      {EngineName::Cloud, true, "Effect active: Cinema Noir (Alt+4)"},
      {EngineName::Decart, true, nullptr},  // announced on the engine's answer
      {EngineName::Gpu, false, "Effect selected: Cinema Noir"},
      {EngineName::Simli, false, "Effect selected: Cinema Noir"},
      {EngineName::Demo, false, "Effect selected: Cinema Noir"},
  };
  for (const auto& c : cases) {
    LiveOn s(c.engine);
    const size_t mark = s.log.size();
    const size_t toasts = s.app.toasts().size();
    s.send(protocol::SelectEffect{"fx-noir"});
    EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-noir");
    const auto updates = s.all<protocol::EngineUpdatePrompt>(mark);
    ASSERT_EQ(updates.size(), c.sent ? 1u : 0u) << protocol::toString(c.engine);
    if (c.sent) {
      EXPECT_EQ(updates[0].prompt, looks::composePrompt(s.app.looks().state().prompt, &looks::effectOrDefault("fx-noir")));
      EXPECT_TRUE(updates[0].enhancePrompt);
    }
    if (c.toast) {
      EXPECT_EQ(s.toastTexts().back(), c.toast) << protocol::toString(c.engine);
    } else {
      EXPECT_EQ(s.app.toasts().size(), toasts) << "nothing said before Decart answers";
    }
    EXPECT_EQ(s.all<protocol::DemoUpdate>(mark).size(), c.engine == EngineName::Demo ? 1u : 0u)
        << "the demo renderer takes the effect once it exists";
  }
}

TEST(EffectSelection, WithoutEngineOrRendererOnlyTheSelectionChanges) {
  Session s;
  s.send(protocol::SelectEffect{"fx-holo"});
  s.send(protocol::SelectEffect{"fx-nonexistent"});
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-holo");
  EXPECT_EQ(s.toastTexts(), std::vector<std::string>{"Effect selected: Hologram"});
  EXPECT_TRUE(s.all<protocol::DemoUpdate>().empty());
  EXPECT_TRUE(s.all<protocol::EngineUpdatePrompt>().empty());
}

TEST(EffectSelection, AltDigitWhileTypingStillSwitchesAndTheDemoTakesTheEffectsLook) {
  LiveOn s(EngineName::Demo);
  const size_t mark = s.log.size();
  s.send(protocol::KeyDown{"3", true, false, false, true});
  EXPECT_EQ(s.typesSince(mark).front(), "preventDefault");
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-pixar");
  const auto paint = s.last<protocol::DemoUpdate>()->paint;
  EXPECT_EQ(paint.cameraFilter, "contrast(1.1) saturate(1.32) brightness(1.06)");
  EXPECT_EQ(paint.tint, "rgba(48, 209, 88, 0.09)");
  EXPECT_EQ(s.toastTexts().back(), "Effect selected: 3D Toon");
}

TEST(ApplyPrompt, TheTypedLookGoesLiveOnlyWhenApplied) {
  const struct {
    EngineName engine;
    std::optional<bool> decartOk;
    const char* toast;
  } cases[] = {
      {EngineName::Cloud, std::nullopt, "Applied custom scene & effect live"},
      {EngineName::Decart, true, "Applied custom scene & effect live"},
      {EngineName::Decart, false, "Could not update live stream prompt"},
      {EngineName::Gpu, std::nullopt, "Custom look saved for next live session"},
  };
  for (const auto& c : cases) {
    LiveOn s(c.engine);
    s.send(protocol::SelectEffect{"fx-golden"});
    const size_t mark = s.log.size();
    s.send(protocol::ChangePrompt{"  neon street at night "});
    EXPECT_EQ(s.app.looks().state().prompt, "  neon street at night ");
    EXPECT_EQ(s.log.size(), mark) << "typing sends nothing";
    s.send(protocol::ApplyPrompt{});
    const auto updates = s.all<protocol::EngineUpdatePrompt>(mark);
    if (c.engine == EngineName::Gpu) {
      EXPECT_TRUE(updates.empty());
    } else {
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(updates[0].prompt, "neon street at night, " + looks::effectOrDefault("fx-golden").promptAddon);
    }
    if (c.decartOk)
      s.send(protocol::EnginePromptUpdated{EngineName::Decart, s.generation(), updates[0].call, *c.decartOk, "x"});
    EXPECT_EQ(s.toastTexts().back(), c.toast);
  }
}

TEST(ApplyPrompt, AnAnswerFromAnEarlierSessionIsNotAnnounced) {
  LiveOn s(EngineName::Decart);
  s.send(protocol::ApplyPrompt{});
  const auto update = *s.last<protocol::EngineUpdatePrompt>();
  s.send(protocol::ToggleLive{});  // stop
  const auto toasts = s.toastTexts();
  s.send(protocol::EnginePromptUpdated{EngineName::Decart, update.generation, update.call, true, ""});
  EXPECT_EQ(s.toastTexts(), toasts);
}

// ---- the virtual background ----

Json backgroundView(const Session& s) { return s.app.viewModel()["looks"]["background"]; }

TEST(Background, IdleChoicesOnlyChangeStateAndWaitForGoLive) {
  const struct {
    std::function<void(Session&)> act;
    const char* toast;
  } steps[] = {
      {[](Session& s) { s.send(protocol::ChangeBackgroundCategory{"luxury"}); }, nullptr},
      {[](Session& s) { s.send(protocol::ChooseBackground{"bg-penthouse"}); },
       "Virtual background set: Luxury Penthouse (applies on Go Live)"},
      {[](Session& s) { s.send(protocol::SwitchBackgroundOff{}); }, "Virtual background off — using your real room"},
  };
  Session s;
  s.send(protocol::ChangeBackgroundCategory{"nowhere"});
  EXPECT_EQ(backgroundView(s)["category"], "office") << "an unknown category changes nothing";
  for (const auto& step : steps) {
    const size_t toasts = s.app.toasts().size();
    step.act(s);
    if (step.toast) {
      EXPECT_EQ(s.toastTexts().back(), step.toast);
    } else {
      EXPECT_EQ(s.app.toasts().size(), toasts);
      EXPECT_FALSE(backgroundView(s)["enabled"]) << "a category alone does not enable the background";
    }
  }
  EXPECT_EQ(backgroundView(s)["category"], "luxury");
  EXPECT_EQ(backgroundView(s)["pillText"], "Background: Off");
  EXPECT_TRUE(s.all<protocol::EngineUpdateBackground>().empty());
}

TEST(Background, GoLiveHandsTheCloudEngineADescriptionOrAPictureNeverBoth) {
  const struct {
    const char* name;
    std::function<void(Session&)> choose;
    Json prompt, image;
  } cases[] = {
      {"off", [](Session&) {}, nullptr, nullptr},
      {"room", [](Session& s) { s.send(protocol::ChooseBackground{"bg-sunlit-loft"}); },
       looks::backgroundOrDefault("bg-sunlit-loft").prompt, nullptr},
      {"picture", [](Session& s) { s.send(protocol::UploadBackground{"blob:shell:9", "loft.jpg", "image/jpeg", 10}); },
       nullptr, "blob:shell:9"},
      {"picture then off",
       [](Session& s) {
         s.send(protocol::UploadBackground{"blob:shell:9", "loft.jpg", "image/jpeg", 10});
         s.send(protocol::SwitchBackgroundOff{});
       },
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Session s(R"({"fal":true})");
    c.choose(s);
    s.pressGoLive();
    s.answerCapture();
    const auto options = s.last<protocol::EngineConnect>()->options;
    EXPECT_EQ(options["backgroundPrompt"], c.prompt) << c.name;
    EXPECT_EQ(options["backgroundImageUrl"], c.image) << c.name;
  }
}

TEST(Background, SwitchingLiveOnTheCloudEngineSendsOneUpdateAndReportsIt) {
  LiveOn s(EngineName::Cloud);
  s.send(protocol::ChooseBackground{"bg-hotel-suite"});
  auto updates = s.all<protocol::EngineUpdateBackground>();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].prompt, looks::backgroundOrDefault("bg-hotel-suite").prompt);
  EXPECT_EQ(updates[0].image, std::nullopt);
  EXPECT_EQ(s.toastTexts().back(), "Switching live background to Five-Star Suite…");
  EXPECT_TRUE(backgroundView(s)["applying"]);
  EXPECT_EQ(backgroundView(s)["pillText"], "Applying BG…");

  // At most one update in flight: every control that starts one waits.
  s.send(protocol::ChooseBackground{"bg-penthouse"});
  s.send(protocol::SwitchBackgroundOff{});
  s.send(protocol::UploadBackground{"blob:shell:3", "room.png", "image/png", 5});
  s.send(protocol::ToggleBackgroundPanel{});
  EXPECT_EQ(s.all<protocol::EngineUpdateBackground>().size(), 1u);
  EXPECT_EQ(s.app.looks().state().selectedBackgroundId, "bg-hotel-suite");
  EXPECT_FALSE(backgroundView(s)["panelOpen"]);

  s.send(protocol::EngineBackgroundUpdated{EngineName::Cloud, s.generation(), updates[0].call, true, ""});
  EXPECT_EQ(s.toastTexts().back(), "Background active: Five-Star Suite");
  EXPECT_FALSE(backgroundView(s)["applying"]);

  // A picture whose name is longer than the pill and the button hold, named whole in toasts.
  s.send(protocol::UploadBackground{"blob:shell:4", "my-living-room-2024.png", "image/png", 5});
  updates = s.all<protocol::EngineUpdateBackground>();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].prompt, std::nullopt) << "the picture takes the room's place";
  EXPECT_EQ(updates[1].image, "blob:shell:4");
  EXPECT_EQ(s.toastTexts().back(), "Switching live background to my-living-room-2024.png…");
  s.send(protocol::EngineBackgroundUpdated{EngineName::Cloud, s.generation(), updates[1].call, false, "boom"});
  EXPECT_EQ(s.toastTexts().back(), "Could not update live background right now");
  EXPECT_TRUE(backgroundView(s)["enabled"]) << "the choice stays as set";
  EXPECT_EQ(backgroundView(s)["pillText"], "Background: my-living-room");
  EXPECT_EQ(backgroundView(s)["uploadText"], "Custom: my-living-ro");

  s.send(protocol::SwitchBackgroundOff{});
  updates = s.all<protocol::EngineUpdateBackground>();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2].prompt, std::nullopt);
  EXPECT_EQ(updates[2].image, std::nullopt);
  EXPECT_EQ(s.toastTexts().back(), "Restoring your real room background…");
  s.send(protocol::EngineBackgroundUpdated{EngineName::Cloud, s.generation(), updates[2].call, true, ""});
  EXPECT_EQ(s.toastTexts().back(), "Real room background restored");
  EXPECT_EQ(backgroundView(s)["uploadText"], "Custom: my-living-ro") << "off keeps the picture";

  // A room chip drops the picture, which the shell may then forget.
  const size_t mark = s.log.size();
  s.send(protocol::ChooseBackground{"bg-arch-wall"});
  EXPECT_EQ(s.all<protocol::EngineUpdateBackground>(mark).at(0).image, std::nullopt);
  const auto released = s.all<protocol::BlobRelease>(mark);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].blob, "blob:shell:4");
}

TEST(Background, OnlyTheCloudEngineSwitchesLive) {
  for (const auto engine : {EngineName::Decart, EngineName::Gpu, EngineName::Demo}) {
    LiveOn s(engine);
    s.send(protocol::ChooseBackground{"bg-glass-boardroom"});
    EXPECT_TRUE(s.all<protocol::EngineUpdateBackground>().empty()) << protocol::toString(engine);
    EXPECT_EQ(s.toastTexts().back(), "Virtual background set: Glass Boardroom (applies on Go Live)");
  }
}

TEST(Background, AFileThatIsNoPictureOrEmptyChangesNothing) {
  Session s;
  s.send(protocol::UploadBackground{"blob:shell:1", "notes.pdf", "application/pdf", 100});
  s.send(protocol::UploadBackground{"blob:shell:2", "empty.png", "image/png", 0});
  EXPECT_FALSE(s.app.looks().state().backgroundEnabled);
  EXPECT_FALSE(s.app.looks().state().customBackground);
  EXPECT_EQ(s.all<protocol::BlobRelease>().size(), 2u) << "the shell may forget both files";
}

// ---- the uploaded avatar library ----

struct Library : Session {
  using Session::Session;
  // An upload whose picture the shell encodes as the bytes given; returns the new entry's id.
  std::string upload(const std::string& name, std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF}) {
    const std::string file = "blob:shell:" + std::to_string(++files);
    send(protocol::UploadAvatar{file, name, "image/png", 4000000});
    const auto encode = last<protocol::PictureEncode>();
    if (!encode || encode->file != file) return "";
    sendBytes(protocol::PictureEncoded{encode->requestId, true, "image/jpeg"}, bytes);
    return app.looks().state().uploadedAvatars.empty() ? "" : app.looks().state().uploadedAvatars.front().id;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& a : app.looks().state().uploadedAvatars) out.push_back(a.name);
    return out;
  }
  Json stored() const { return Json::parse(storage_.at(kUploadedAvatarsStorageKey)); }
  std::vector<std::string> storedNames() const {
    std::vector<std::string> out;
    for (const auto& a : stored()) out.push_back(a["name"]);
    return out;
  }
  int files = 0;
};

TEST(AvatarLibrary, AnUploadIsDownscaledStoredFirstAndSelected) {
  Library s;
  s.send(protocol::SelectEffect{"fx-anime"});
  s.send(protocol::UploadAvatar{"blob:shell:1", "me.png", "image/png", 4000000});
  const auto encode = *s.last<protocol::PictureEncode>();
  EXPECT_EQ(encode.file, "blob:shell:1");
  EXPECT_EQ(encode.maxSide, 1024);
  EXPECT_EQ(encode.contentType, "image/jpeg");
  s.sendBytes(protocol::PictureEncoded{encode.requestId, true, "image/jpeg"}, {'A', 'B', 'C'});

  const auto& looks = s.app.looks().state();
  ASSERT_EQ(looks.uploadedAvatars.size(), 1u);
  const auto& avatar = looks.uploadedAvatars[0];
  EXPECT_TRUE(avatar.id.starts_with("av-1700000000000-")) << avatar.id;
  EXPECT_EQ(avatar.id.size(), std::string("av-1700000000000-").size() + 4);
  EXPECT_EQ(avatar.id.find_first_not_of("av-0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(looks.activeAvatarId, avatar.id);
  EXPECT_EQ(looks.selectedPresetId, std::nullopt);
  EXPECT_EQ(looks.prompt, kUploadedAvatarLookText);
  EXPECT_EQ(s.toastTexts().back(), "Active avatar: me.png");
  ASSERT_TRUE(avatar.picture);
  EXPECT_EQ(s.blobs.at(*avatar.picture).bytes, (std::vector<std::uint8_t>{'A', 'B', 'C'}));

  // Stored with exactly the stored fields, in their order, the picture as the encoded JPEG.
  const std::string text = s.storage_.at(kUploadedAvatarsStorageKey);
  EXPECT_EQ(text, R"([{"id":")" + avatar.id +
                      R"(","name":"me.png","dataUrl":"data:image/jpeg;base64,QUJD","voiceGender":"female",)"
                      R"("cartesiaVoiceId":")" + avatar.cartesiaVoiceId + R"(","elevenVoiceId":")" +
                      avatar.elevenVoiceId + R"(","voiceLabel":")" + avatar.voiceLabel +
                      R"(","voiceRegion":")" + avatar.voiceRegion + R"("}])");
  EXPECT_FALSE(avatar.voiceLabel.empty()) << "the voice chosen at the upload";
  // Tiles name pictures by id, never by data URL.
  const auto view = s.app.viewModel()["looks"];
  EXPECT_EQ(view["uploadedAvatars"][0]["picture"], *avatar.picture);
  EXPECT_EQ(view["activeAvatarId"], avatar.id);
  EXPECT_EQ(view.dump().find("base64"), std::string::npos);
}

TEST(AvatarLibrary, FilesThatAreNoPictureAreIgnoredAndUnreadableOnesReported) {
  Library s;
  s.send(protocol::UploadAvatar{"blob:shell:1", "report.pdf", "application/pdf", 900});
  s.send(protocol::UploadAvatar{"blob:shell:2", "empty.png", "image/png", 0});
  EXPECT_TRUE(s.all<protocol::PictureEncode>().empty());
  EXPECT_EQ(s.all<protocol::BlobRelease>().size(), 2u);
  EXPECT_TRUE(s.app.toasts().empty()) << "ignored without a message";

  s.send(protocol::UploadAvatar{"blob:shell:3", "broken.png", "image/png", 900});
  s.sendBytes(protocol::PictureEncoded{s.last<protocol::PictureEncode>()->requestId, false, ""}, {});
  EXPECT_TRUE(s.app.looks().state().uploadedAvatars.empty());
  EXPECT_EQ(s.toastTexts().back(), "Could not read broken.png as a picture");
  EXPECT_FALSE(s.storage_.count(kUploadedAvatarsStorageKey)) << "nothing written";
}

TEST(AvatarLibrary, TheThirteenthUploadDropsTheEndInMemoryAndInStorage) {
  Library s;
  for (int i = 1; i <= 12; ++i) s.upload("p" + std::to_string(i) + ".png");
  ASSERT_EQ(s.names().size(), 12u);
  const auto oldest = s.app.looks().state().uploadedAvatars.back();
  const size_t mark = s.log.size();
  s.upload("p13.png");
  EXPECT_EQ(s.names().size(), 12u);
  EXPECT_EQ(s.names().front(), "p13.png");
  EXPECT_EQ(s.names().back(), "p2.png");
  EXPECT_EQ(s.storedNames(), s.names());
  // The dropped portrait's stored picture is released, as is the newcomer's file once encoded.
  std::set<std::string> released;
  for (const auto& r : s.all<protocol::BlobRelease>(mark)) released.insert(r.blob);
  EXPECT_EQ(released, (std::set<std::string>{*oldest.picture, "blob:shell:13"}));
}

TEST(AvatarLibrary, ReorderMovesOneStepAndRefusesTheEdges) {
  Library s;
  for (const char* name : {"c.png", "b.png", "a.png"}) s.upload(name);  // newest first: a, b, c
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& a : s.app.looks().state().uploadedAvatars) out.push_back(a.id);
    return out;
  };
  const auto first = ids()[0], last = ids()[2];
  const struct {
    std::string id;
    int step;
    std::vector<std::string> order;
  } cases[] = {
      {first, -1, {"a.png", "b.png", "c.png"}},  // the first tile left: nothing
      {last, +1, {"a.png", "b.png", "c.png"}},   // the last tile right: nothing
      {"av-unknown", 1, {"a.png", "b.png", "c.png"}},
      {last, -1, {"a.png", "c.png", "b.png"}},
      {first, +1, {"c.png", "a.png", "b.png"}},
  };
  for (const auto& c : cases) {
    const size_t writes = s.all<protocol::StorageWrite>().size();
    const auto before = s.names();
    s.send(protocol::MoveUploadedAvatar{c.id, c.step});
    EXPECT_EQ(s.names(), c.order) << c.id << " " << c.step;
    EXPECT_EQ(s.all<protocol::StorageWrite>().size() - writes, before == c.order ? 0u : 1u) << "saved only when moved";
    EXPECT_EQ(s.storedNames(), s.names());
  }
}

TEST(AvatarLibrary, RemovingTheActivePortraitFallsBackToTheFirstPersonaFace) {
  Library live(R"({"decart":true})");
  const std::string kept = live.upload("keep.png");
  const std::string active = live.upload("active.png");
  live.goLiveWith(EngineName::Decart);
  const std::string prompt = live.app.looks().state().prompt;
  const std::string voice = live.app.voice().selectedRegionalVoiceId;

  size_t mark = live.log.size();
  live.send(protocol::RemoveUploadedAvatar{kept});
  EXPECT_EQ(live.app.looks().state().activeAvatarId, active) << "another portrait leaves the selection";
  EXPECT_TRUE(live.all<protocol::EngineUpdateAvatar>(mark).empty());
  EXPECT_EQ(live.toastTexts().back(), "Removed uploaded avatar");

  mark = live.log.size();
  live.send(protocol::RemoveUploadedAvatar{active});
  const auto& looks = live.app.looks().state();
  EXPECT_TRUE(looks.uploadedAvatars.empty());
  EXPECT_EQ(looks.activeAvatarId, std::nullopt);
  EXPECT_EQ(looks.selectedPresetId, "demo-anchor");
  EXPECT_EQ(looks.prompt, prompt) << "the look text stays";
  EXPECT_EQ(live.app.voice().selectedRegionalVoiceId, voice) << "and the voice";
  const auto cleared = live.all<protocol::EngineUpdateAvatar>(mark);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].engine, EngineName::Decart);
  EXPECT_EQ(cleared[0].image, std::nullopt);
  EXPECT_EQ(cleared[0].prompt, std::nullopt);
  EXPECT_EQ(live.toastTexts().back(), "Removed uploaded avatar");
  EXPECT_EQ(live.stored(), Json::array());
}

TEST(AvatarLibrary, PersonaAndUploadedSelectionSetTheLookAndTheVoice) {
  Library s;
  const std::string id = s.upload("me.png");
  const auto* persona = &voice::personas().at(1);
  s.send(protocol::SelectPreset{persona->id});
  const auto& looks = s.app.looks().state();
  EXPECT_EQ(looks.activeAvatarId, std::nullopt);
  EXPECT_EQ(looks.selectedPresetId, persona->id);
  EXPECT_EQ(looks.prompt, persona->prompt);
  const auto* personaVoice = voice::findVoiceByCartesiaId(persona->cartesiaVoiceId);
  ASSERT_NE(personaVoice, nullptr);
  EXPECT_EQ(s.app.voice().selectedRegionalVoiceId, personaVoice->id);
  EXPECT_EQ(s.toastTexts().back(), "Active avatar: me.png") << "a persona chosen while idle says nothing";
  EXPECT_EQ(s.app.viewModel()["selectedPresetId"], persona->id);

  s.send(protocol::SelectUploadedAvatar{id});
  EXPECT_EQ(looks.activeAvatarId, id);
  EXPECT_EQ(looks.selectedPresetId, std::nullopt);
  EXPECT_EQ(looks.prompt, kUploadedAvatarLookText);
  EXPECT_EQ(s.toastTexts().back(), "Active avatar: me.png");
  s.send(protocol::SelectUploadedAvatar{"av-gone"});
  EXPECT_EQ(looks.activeAvatarId, id) << "an unknown id changes nothing";
}

TEST(AvatarLibrary, TheLiveSwapGoesToTheConnectedEngineWithItsMessages) {
  const struct {
    EngineName engine;
    bool uploaded;
    std::optional<bool> ok;  // the engine's answer, if the studio waits for one
    std::string error;
    const char* toast;
  } cases[] = {
      {EngineName::Gpu, true, true, "", "Swapped live 1080p GPU avatar to me.png"},
      {EngineName::Gpu, true, false, "worker busy", "worker busy"},
      {EngineName::Gpu, true, false, "", "Avatar selected locally, live GPU swap failed"},
      {EngineName::Gpu, false, false, "", "Failed to switch live GPU avatar"},
      {EngineName::Cloud, true, std::nullopt, "", "Swapped live avatar to me.png"},
      {EngineName::Cloud, false, true, "", "Live avatar switched to Elena"},
      {EngineName::Decart, true, true, "", "Swapped live avatar to me.png"},
      {EngineName::Decart, true, false, "", "Avatar selected locally, live sync failed"},
      {EngineName::Decart, false, true, "", "Live avatar switched to Elena"},
      {EngineName::Decart, false, false, "", "Failed to switch live avatar"},
      {EngineName::Simli, true, std::nullopt, "", "Active avatar: me.png"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(protocol::toString(c.engine)) + (c.uploaded ? " uploaded" : " persona");
    Library s(flagsFor(c.engine));
    const std::string id = s.upload("me.png");
    s.send(protocol::SelectPreset{"demo-anchor"});
    s.goLiveWith(c.engine);
    const size_t mark = s.log.size();
    if (c.uploaded) {
      s.send(protocol::SelectUploadedAvatar{id});
    } else {
      s.send(protocol::SelectPreset{voice::personas().at(1).id});
    }
    const auto updates = s.all<protocol::EngineUpdateAvatar>(mark);
    ASSERT_EQ(updates.size(), c.engine == EngineName::Simli ? 0u : 1u) << what;
    if (!updates.empty()) {
      const auto& picture = s.app.looks().state().uploadedAvatars.front().picture;
      const std::string expected = c.uploaded ? *picture : "brivana://studio" + voice::personas().at(1).imageUrl;
      EXPECT_EQ(updates[0].image, expected) << what;
      EXPECT_EQ(updates[0].prompt.has_value(), c.engine != EngineName::Gpu) << what;
    }
    if (c.ok) s.send(protocol::EngineAvatarUpdated{c.engine, s.generation(), updates.at(0).call, *c.ok, c.error});
    EXPECT_EQ(s.toastTexts().back(), c.toast) << what;
  }
}

// However large the chosen file, engines get the library's copy, at Go Live as on a live swap; the
// file itself is let go once encoded.
TEST(AvatarLibrary, EnginesAreGivenTheDownscaledCopyNeverTheFileChosen) {
  const std::pair<EngineName, const char*> engines[] = {
      {EngineName::Gpu, "avatarImageSource"},
      {EngineName::Decart, "avatarImage"},
      {EngineName::Cloud, "avatarImageUrl"}};
  for (const auto& [engine, field] : engines) {
    Library s(flagsFor(engine));
    s.upload("8000x8000.png");
    const auto picture = s.app.looks().state().uploadedAvatars.front().picture;
    ASSERT_TRUE(picture);
    EXPECT_EQ(s.last<protocol::BlobRelease>()->blob, "blob:shell:1") << "the file as chosen is not kept";
    s.pressGoLive();
    s.answerCapture();
    const auto connect = s.last<protocol::EngineConnect>();
    ASSERT_TRUE(connect) << protocol::toString(engine);
    EXPECT_EQ(connect->options[field], *picture) << protocol::toString(engine);
  }
}

TEST(AvatarLibrary, AfterARestartTheStoredPictureStandsInForTheFile) {
  Library first(R"({"personalive":true})");
  first.upload("me.png");
  Library again(R"({"personalive":true})");
  again.storage_ = first.storage_;
  again.start();
  ASSERT_EQ(again.names(), std::vector<std::string>{"me.png"});
  const auto& avatar = again.app.looks().state().uploadedAvatars[0];
  again.goLiveWith(EngineName::Gpu);
  again.send(protocol::SelectUploadedAvatar{avatar.id});
  EXPECT_EQ(again.last<protocol::EngineUpdateAvatar>()->image, avatar.picture);
  EXPECT_EQ(again.blobs.at(*avatar.picture).contentType, "image/jpeg");
}

TEST(AvatarLibrary, AVoiceChosenForThePortraitIsStoredWithIt) {
  Library s;
  const std::string id = s.upload("me.png");
  const auto* ciara = voice::findVoice("rv-ie-f");
  ASSERT_NE(ciara, nullptr);
  // What the voice subsystem does when a voice is chosen with a portrait active.
  s.run(s.app.changeActivePortraitVoice(*ciara));
  EXPECT_EQ(s.stored()[0]["voiceLabel"], ciara->name);
  EXPECT_EQ(s.stored()[0]["voiceRegion"], ciara->region);
  EXPECT_EQ(s.stored()[0]["cartesiaVoiceId"], ciara->cartesiaVoiceId);
  s.send(protocol::SelectPreset{"demo-anchor"});
  s.send(protocol::SelectUploadedAvatar{id});
  EXPECT_EQ(s.app.voice().selectedRegionalVoiceId, ciara->id) << "selecting the portrait brings its voice back";
}

// ---- the store ----

TEST(AvatarStore, ADamagedListStartsEmptyAndIsNotOverwrittenUntilTheLibraryChanges) {
  const char* damaged[] = {"not json", R"({"id":"av-1","name":"x.png"})", "42", R"([1, "two", null])"};
  for (const char* text : damaged) {
    Library s;
    s.storage_[kUploadedAvatarsStorageKey] = text;
    s.start();
    EXPECT_TRUE(s.names().empty()) << text;
    s.send(protocol::SelectPreset{"demo-anchor"});
    s.send(protocol::SelectEffect{"fx-noir"});
    EXPECT_EQ(s.storage_.at(kUploadedAvatarsStorageKey), text) << "left as it was";
    s.upload("new.png");
    EXPECT_EQ(s.storedNames(), std::vector<std::string>{"new.png"}) << text;
  }
}

TEST(AvatarStore, AFullStorageNamesThePortraitAndKeepsEverythingStoredBefore) {
  Library s;
  for (int i = 1; i <= 12; ++i) s.upload("p" + std::to_string(i) + ".png");
  const std::string before = s.storage_.at(kUploadedAvatarsStorageKey);
  s.fullKeys.insert(kUploadedAvatarsStorageKey);
  s.upload("big.png");
  EXPECT_EQ(s.toastTexts().back(),
            "Could not keep big.png for next time: the studio's storage is full. It stays until you close the studio.");
  EXPECT_EQ(s.app.toasts().back().tone, ToastTone::Error);
  EXPECT_EQ(s.names().front(), "big.png") << "still in the library for this run";
  EXPECT_EQ(s.storage_.at(kUploadedAvatarsStorageKey), before) << "the stored twelve, p1 included";

  // Room again: the next change stores the library without the portrait that could not be kept.
  s.fullKeys.clear();
  s.send(protocol::MoveUploadedAvatar{s.app.looks().state().uploadedAvatars[1].id, +1});
  std::vector<std::string> expected = s.names();
  expected.erase(expected.begin());
  EXPECT_EQ(s.storedNames(), expected);
  EXPECT_EQ(s.storedNames().front(), "p11.png");
}

TEST(AvatarStore, AFailedWriteWithNothingNewSaysTheLibraryWasNotSaved) {
  Library s;
  const std::string id = s.upload("me.png");
  s.upload("you.png");
  s.fullKeys.insert(kUploadedAvatarsStorageKey);
  s.send(protocol::MoveUploadedAvatar{id, -1});
  EXPECT_EQ(s.toastTexts().back(), "Could not save your avatar library: the studio's storage is full");
  EXPECT_EQ(s.storedNames(), (std::vector<std::string>{"you.png", "me.png"}));
}

}  // namespace
}  // namespace brivana
