// Bulk data across the seam: the core's blob table, uploaded avatar pictures held once and
// named by id, and sample blocks handed over by reference.
#include <gtest/gtest.h>

#include <numeric>

#include "engines/demo_stage.h"
#include "engines/engine_contract.h"
#include "fake_shell.h"
#include "studio/text_core.h"

namespace brivana {
namespace {

using testing::FakeShell;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DecodeDataUrl, GivesTheBytesAndTheMediaTypeOrNothing) {
  struct Case {
    const char* url;
    std::optional<Blob> expected;
  };
  const Case cases[] = {
      {"data:image/png;base64,QUJD", Blob{"image/png", bytesOf("ABC")}},
      {"data:image/png;base64,QUI=", Blob{"image/png", bytesOf("AB")}},
      {"data:image/png;base64,QUI", Blob{"image/png", bytesOf("AB")}},
      {"data:image/webp;name=a.webp;base64,QQ==", Blob{"image/webp", bytesOf("A")}},
      {"data:image/svg+xml,%3Csvg%2F%3E", Blob{"image/svg+xml", bytesOf("<svg/>")}},
      {"data:,plain", Blob{"text/plain", bytesOf("plain")}},
      {"data:image/png;base64,", Blob{"image/png", {}}},
      {"data:image/png;base64,QU JD", std::nullopt},
      {"data:image/png;base64,Q", std::nullopt},
      {"data:image/png,%4", std::nullopt},
      {"data:image/png;base64", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeDataUrl(c.url);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.url;
    if (!decoded) continue;
    EXPECT_EQ(decoded->contentType, c.expected->contentType) << c.url;
    EXPECT_EQ(decoded->bytes, c.expected->bytes) << c.url;
  }
}

TEST(BlobTable, IdsAreNeverGivenTwice) {
  BlobTable table;
  const BlobId first = table.add({"image/png", {1}});
  EXPECT_TRUE(table.release(first));
  EXPECT_FALSE(table.release(first));
  const BlobId second = table.add({"image/png", {2}});
  EXPECT_NE(first, second);
  EXPECT_EQ(table.find(first), nullptr);
  ASSERT_NE(table.find(second), nullptr);
  EXPECT_EQ(table.find(second)->bytes, std::vector<std::uint8_t>{2});
}

std::string storedAvatars(const std::vector<std::pair<std::string, std::string>>& idsAndUrls) {
  Json list = Json::array();
  for (const auto& [id, url] : idsAndUrls)
    list.push_back({{"id", id}, {"name", id + ".png"}, {"dataUrl", url}, {"voiceLabel", "Ciara"}});
  return list.dump();
}

TEST(UploadedAvatars, EachStoredPictureIsPublishedOnceAndTheEntriesKeepItsId) {
  FakeShell shell(FakeShell::Storage{
      {kUploadedAvatarsStorageKey, storedAvatars({{"av-1", "data:image/png;base64,QUJD"},
                                                  {"av-2", "data:image/jpeg;base64,REVG"},
                                                  {"av-3", "not a data url"}})}});
  shell.start();
  const auto& avatars = shell.app.looks().state().uploadedAvatars;
  ASSERT_EQ(avatars.size(), 3u);
  ASSERT_EQ(shell.all<protocol::BlobPublish>().size(), 2u);
  ASSERT_EQ(shell.blobs.size(), 2u);
  const std::pair<const char*, Blob> expected[] = {{"av-1", {"image/png", bytesOf("ABC")}},
                                                   {"av-2", {"image/jpeg", bytesOf("DEF")}}};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(avatars[i].picture) << expected[i].first;
    const BlobId id = *avatars[i].picture;
    ASSERT_TRUE(shell.blobs.count(id)) << expected[i].first;
    EXPECT_EQ(shell.blobs[id].contentType, expected[i].second.contentType);
    EXPECT_EQ(shell.blobs[id].bytes, expected[i].second.bytes);
    // The picture is held once: in the table, not beside it in the entry.
    EXPECT_TRUE(avatars[i].storedDataUrl.empty());
    EXPECT_EQ(avatars[i].voiceLabel, "Ciara");
  }
  EXPECT_FALSE(avatars[2].picture) << "an undecodable picture is none";
  EXPECT_EQ(avatars[2].storedDataUrl, "not a data url") << "and is kept as stored";
  EXPECT_TRUE(shell.all<protocol::StorageWrite>().empty()) << "loading writes nothing back";
}

TEST(UploadedAvatars, AReplacedListReleasesThePicturesOfTheOldOne) {
  FakeShell shell(FakeShell::Storage{
      {kUploadedAvatarsStorageKey, storedAvatars({{"av-1", "data:image/png;base64,QUJD"}})}});
  shell.start();
  const auto before = shell.blobs;
  ASSERT_EQ(before.size(), 1u);
  const std::pair<const char*, std::optional<std::string>> replacements[] = {
      {"another list", storedAvatars({{"av-2", "data:image/png;base64,REVG"}})},
      {"nothing stored", std::nullopt},
  };
  for (const auto& [name, text] : replacements) {
    const auto held = shell.blobs;
    const size_t from = shell.log.size();
    shell.send(protocol::StorageLoaded{kUploadedAvatarsStorageKey, text});
    const auto released = shell.all<protocol::BlobRelease>(from);
    ASSERT_EQ(released.size(), held.size()) << name;
    for (const auto& r : released) EXPECT_TRUE(held.count(r.blob)) << name;
    EXPECT_EQ(shell.app.blobs().size(), shell.blobs.size()) << name;
    for (const auto& [id, blob] : shell.blobs) EXPECT_FALSE(held.count(id)) << name << ": " << id;
  }
  EXPECT_TRUE(shell.blobs.empty());
}

// The derived values and what engines and the demo painter are given name the picture by id.
TEST(UploadedAvatars, EnginesAndThePaintModelReferToTheActivePictureById) {
  LookState state;
  UploadedAvatar avatar;
  avatar.id = "av-1";
  avatar.picture = "blob:core:4";
  state.uploadedAvatars.push_back(avatar);
  EXPECT_EQ(avatarImageSource(state, "brivana://studio"), "brivana://studio/personas/marcus.jpg");
  state.activeAvatarId = "av-1";
  state.selectedPresetId.reset();
  ASSERT_EQ(avatarImageSource(state, "brivana://studio"), "blob:core:4");

  engines::EngineConnectOptions options;
  options.avatarImage = options.avatarImageSource = options.avatarImageUrl =
      avatarImageSource(state, "brivana://studio");
  const std::pair<engines::EngineName, const char*> engines[] = {
      {engines::EngineName::Gpu, "avatarImageSource"},
      {engines::EngineName::Decart, "avatarImage"},
      {engines::EngineName::Cloud, "avatarImageUrl"}};
  for (const auto& [kind, field] : engines)
    EXPECT_EQ(engines::connectOptionsFor(kind, options)[field], "blob:core:4") << field;

  engines::DemoLook look;
  look.avatarBlob = uploadedAvatarPicture(state);
  look.avatarUrl = "/personas/marcus.jpg";
  const auto paint = engines::demoPaint(look);
  EXPECT_EQ(paint.avatarBlob, "blob:core:4");
  EXPECT_EQ(paint.avatarUrl, std::nullopt) << "the uploaded picture takes the persona's place";
  look.avatarBlob.reset();
  EXPECT_EQ(engines::demoPaint(look).avatarUrl, "/personas/marcus.jpg");
  EXPECT_EQ(engines::demoPaint(look).avatarBlob, std::nullopt);
}

TEST(SampleBlocks, ReachTheirConsumerByReference) {
  FakeShell shell;
  shell.start();
  const float* seen = nullptr;
  double sum = 0;
  int sampleRate = 0;
  shell.app.ownSamples(SampleKind::PhraseAudio, [&](const SampleBlock& block) {
    seen = block.floats.data();
    sum = std::accumulate(block.floats.begin(), block.floats.end(), 0.0);
    sampleRate = block.info.sampleRate;
  });
  std::vector<float> samples(2048, 0.25f);
  const size_t from = shell.log.size();
  shell.sendSamples({{SampleKind::PhraseAudio, 48000, 10}, samples, {}});
  EXPECT_EQ(seen, samples.data()) << "the consumer reads the shell's block, not a copy";
  EXPECT_DOUBLE_EQ(sum, 512);
  EXPECT_EQ(sampleRate, 48000);
  EXPECT_TRUE(shell.all<protocol::Log>(from).empty());
}

TEST(SampleBlocks, BlocksNobodyConsumesOrOfTheWrongSamplesAreDropped) {
  FakeShell shell;
  shell.start();
  int delivered = 0;
  shell.app.ownSamples(SampleKind::PhraseAudio, [&](const SampleBlock&) { ++delivered; });
  const std::vector<float> floats(4, 1.0f);
  const std::vector<std::int16_t> pcm16(4, 1);
  struct Case {
    const char* name;
    SampleBlock block;
    const char* log;
  };
  const Case cases[] = {
      {"no consumer", {{SampleKind::AvatarPcm16, 16000, 1}, {}, pcm16}, "sample block without a consumer: avatarPcm16"},
      {"no consumer again", {{SampleKind::AvatarPcm16, 16000, 2}, {}, pcm16}, nullptr},
      {"pcm16 as phrase audio", {{SampleKind::PhraseAudio, 48000, 1}, {}, pcm16}, "sample block of another kind's samples: phraseAudio"},
      {"floats as pcm16", {{SampleKind::AvatarPcm16, 16000, 1}, floats, {}}, "sample block of another kind's samples: avatarPcm16"},
  };
  for (const auto& c : cases) {
    const size_t from = shell.log.size();
    shell.sendSamples(c.block);
    const auto logs = shell.all<protocol::Log>(from);
    ASSERT_EQ(logs.size(), c.log ? 1u : 0u) << c.name;
    if (c.log) {
      EXPECT_EQ(logs[0].message, c.log) << c.name;
    }
  }
  EXPECT_EQ(delivered, 0);
}

TEST(SampleBlocks, TheTextEntryRefusesInfoItCannotRead) {
  TextCore core;
  const std::vector<float> floats(8, 0.5f);
  const std::pair<const char*, const char*> cases[] = {
      {"{", "sample block info is not JSON"},
      {R"({"kind":"phraseAudio","sampleRate":0,"now":1})", "bad sample block info: field sampleRate"},
      {R"({"kind":"video","sampleRate":48000,"now":1})", "bad sample block info: field kind: unknown SampleKind video"},
      {R"({"kind":"phraseAudio","sampleRate":48000})", "bad sample block info: missing field now"},
      {R"({"kind":"avatarPcm16","sampleRate":16000,"now":1})", "sample block of another kind's samples: avatarPcm16"},
  };
  for (const auto& [info, message] : cases) {
    const auto commands = Json::parse(core.dispatchSamples(info, floats, {}));
    ASSERT_EQ(commands.size(), 1u) << info;
    EXPECT_EQ(commands[0]["type"], "log");
    EXPECT_NE(commands[0]["message"].get<std::string>().find(message), std::string::npos)
        << info << " → " << commands[0]["message"];
  }
}

}  // namespace
}  // namespace brivana
