// The "Image to Video" workspace: its validation rules and messages, the backend call's body,
// the reading of the answer, the clip row, and the Studio Preview's timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fake_shell.h"
#include "talking_video/talking_video.h"

namespace brivana {
namespace {

using testing::FakeShell;
namespace tv = talking_video;

constexpr double MiB = 1048576.0;

struct Workspace {
  FakeShell shell;
  explicit Workspace(bool platformSpeech = false) {
    shell.capabilities.speechSynthesis = platformSpeech;
    shell.start();
  }

  const TalkingVideoState& state() const { return shell.app.talkingVideo().state(); }
  protocol::TalkingVideoView view() const {
    return shell.app.viewModel().at("talkingVideo").get<protocol::TalkingVideoView>();
  }
  void pickPersona(const std::string& id, const std::string& blob = "blob:shell:1") {
    shell.send(protocol::TalkingVideoPickPersona{id});
    shell.send(protocol::TalkingVideoPersonaLoaded{id, blob});
  }
  void attachReference(double seconds, double bytes = 4 * MiB, const std::string& blob = "blob:shell:9") {
    shell.send(protocol::TalkingVideoReferenceFile{blob, "motion.mp4", bytes});
    shell.send(protocol::TalkingVideoReferenceProbed{blob, seconds});
  }
  protocol::TalkingVideoSubmit generate() {
    const size_t from = shell.log.size();
    shell.send(protocol::TalkingVideoGenerate{});
    auto submits = shell.all<protocol::TalkingVideoSubmit>(from);
    EXPECT_EQ(submits.size(), 1u);
    return submits.empty() ? protocol::TalkingVideoSubmit{} : submits.back();
  }
  void answer(const protocol::TalkingVideoSubmit& submit, int status, const Json& body) {
    shell.send(protocol::HttpResponse{submit.requestId, status, body.dump(), false});
  }
  std::string lastToast() const { return shell.toastTexts().empty() ? "" : shell.toastTexts().back(); }
};

std::vector<std::string> keysInOrder(const std::string& jsonText) {
  // The body's member names in the order they were written.
  std::vector<std::string> keys;
  int depth = 0;
  for (size_t i = 0; i < jsonText.size(); ++i) {
    const char c = jsonText[i];
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == '"') {
      const size_t end = jsonText.find('"', i + 1);
      if (depth == 1 && jsonText[end + 1] == ':') keys.push_back(jsonText.substr(i + 1, end - i - 1));
      i = end;
    }
  }
  return keys;
}

// A mono 16-bit WAV of `seconds` at `rate`, loud in the given half-open ranges (seconds).
std::vector<std::uint8_t> wav(double seconds, int rate, const std::vector<std::pair<double, double>>& loud) {
  const auto count = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + count * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(1, 2), put(std::uint32_t(rate), 4), put(std::uint32_t(rate) * 2, 4), put(2, 2), put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(count * 2, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double t = double(i) / rate;
    bool on = false;
    for (auto [a, b] : loud) on = on || (t >= a && t < b);
    const double s = on ? 0.5 * std::sin(2 * M_PI * 220 * t) : 0;
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)), 2);
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

TEST(TalkingVideoCatalogue, AnUnknownModelFallsBackToTheFirstAndCannotBeChosen) {
  EXPECT_EQ(tv::findModel("no/such/model").id, "fal-ai/bytedance/omnihuman/v1.5");
  EXPECT_EQ(tv::findModel("alibaba/wan-3.0/image-to-video").label, "Alibaba Wan 3.0");
  Workspace w;
  w.shell.send(protocol::TalkingVideoSelectModel{"no/such/model"});
  EXPECT_EQ(w.state().modelId, "fal-ai/bytedance/omnihuman/v1.5");
  EXPECT_EQ(w.view().generateLabel, "Generate ~8s \u00b7 OmniHuman v1.5");
}

TEST(TalkingVideoGenerate, RefusesInOrderWithItsMessages) {
  Workspace w;
  w.shell.send(protocol::TalkingVideoSelectModel{"kling/v4/reference-to-video"});
  w.shell.send(protocol::TalkingVideoScript{"   "});
  EXPECT_TRUE(w.view().generateDisabled);
  const size_t from = w.shell.log.size();
  w.shell.send(protocol::TalkingVideoGenerate{});
  EXPECT_EQ(w.lastToast(), "Upload a portrait image first (or click a quick avatar below).");
  w.pickPersona("demo-anchor");
  w.shell.send(protocol::TalkingVideoGenerate{});
  EXPECT_EQ(w.lastToast(), "Upload a 5-15 second reference motion video first for Kling v4 Reference Motion.");
  w.shell.send(protocol::TalkingVideoSelectModel{"alibaba/wan-3.0/image-to-video"});
  w.shell.send(protocol::TalkingVideoGenerate{});
  EXPECT_EQ(w.lastToast(), "Enter the script text or motion direction you want for the video.");
  EXPECT_TRUE(w.shell.all<protocol::TalkingVideoSubmit>(from).empty());
  EXPECT_FALSE(w.state().busy);
  EXPECT_EQ(w.state().modelId, "alibaba/wan-3.0/image-to-video");  // every choice survives a refusal
}

TEST(TalkingVideoScript, IsHeldToTheLimitOfTheChosenModel) {
  Workspace w;
  const std::string long450(450, 'a');
  w.shell.send(protocol::TalkingVideoScript{long450});
  EXPECT_EQ(w.state().script.size(), 360u);  // lip-sync: typing past 360 is cut off
  w.shell.send(protocol::TalkingVideoSelectModel{"bytedance/seedance-2.5/image-to-video"});
  w.shell.send(protocol::TalkingVideoScript{long450});
  EXPECT_EQ(w.state().script.size(), 450u);
  EXPECT_TRUE(w.view().fixedLength);
  w.shell.send(protocol::TalkingVideoSelectModel{"fal-ai/bytedance/omnihuman/v1.5"});
  EXPECT_EQ(w.view().scriptHint, "450/360 chars \u00b7 ~2s (max 25s)");  // stays until edited or sent
  w.pickPersona("demo-anchor");
  const auto body = parseJson(w.generate().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->at("scriptText").get<std::string>().size(), 360u);
}

// Nothing is cut without a word: the notice names the limit and the model, and goes once the
// script fits again.
TEST(TalkingVideoScript, ACutOrAnOverlongScriptIsSaidWithTheLimit) {
  Workspace w;
  EXPECT_EQ(w.view().scriptNotice, "");
  const std::string words = "Hello there, this is my message. ";  // 33 characters
  std::string pasted;
  while (pasted.size() < 400) pasted += words;
  w.shell.send(protocol::TalkingVideoScript{pasted});
  EXPECT_EQ(w.view().scriptNotice, "Cut to 360 characters, the most OmniHuman v1.5 takes for one clip.");
  w.shell.send(protocol::TalkingVideoScript{w.state().script.substr(0, 359)});
  EXPECT_EQ(w.view().scriptNotice, "") << "an edit that fits clears it";
  w.shell.send(protocol::TalkingVideoScript{std::string(360, 'a')});
  EXPECT_EQ(w.view().scriptNotice, "") << "exactly the limit cuts nothing";

  // Left from a higher limit, it says what will be sent before Generate cuts it.
  w.shell.send(protocol::TalkingVideoSelectModel{"bytedance/seedance-2.5/image-to-video"});
  w.shell.send(protocol::TalkingVideoScript{pasted.substr(0, 450)});
  EXPECT_EQ(w.view().scriptNotice, "");
  w.shell.send(protocol::TalkingVideoSelectModel{"fal-ai/kling-video/ai-avatar/v2/pro"});
  EXPECT_EQ(w.view().scriptNotice,
            "Only the first 360 characters are sent to Kling AI Avatar v2 Pro: shorten the script to choose where it ends.");
  w.shell.send(protocol::TalkingVideoScript{pasted.substr(0, 520)});
  EXPECT_EQ(w.view().scriptNotice, "Cut to 360 characters, the most Kling AI Avatar v2 Pro takes for one clip.");
  w.shell.send(protocol::TalkingVideoSelectModel{"bytedance/seedance-2.5/image-to-video"});
  EXPECT_EQ(w.view().scriptNotice, "") << "under the higher limit the cut script fits";
  w.shell.send(protocol::TalkingVideoUseTemplate{1});
  EXPECT_EQ(w.view().scriptNotice, "");
}

TEST(TalkingVideoScript, EstimateFollowsTheWordsCappedAt25) {
  struct Case {
    int words;
    const char* hint;
  } cases[] = {{3, "~2s (max 25s)"}, {24, "~10s (max 25s)"}, {80, "~25s (max 25s)"}};
  for (const auto& c : cases) {
    Workspace w;
    std::string script;
    for (int i = 0; i < c.words; ++i) script += "ab ";
    w.shell.send(protocol::TalkingVideoScript{script});
    EXPECT_NE(w.view().scriptHint.find(c.hint), std::string::npos) << w.view().scriptHint;
  }
}

TEST(TalkingVideoReference, SizeAndLengthChecks) {
  struct Case {
    double bytes;
    std::optional<double> seconds;
    bool attached;
    const char* toast;
  } cases[] = {
      {18.5 * MiB, 5.0, false, "Reference video is 18.5 MB. Max allowed is 18 MB (trim to 5-15 seconds)."},
      {20 * MiB, 5.0, false, "Reference video is 20.0 MB. Max allowed is 18 MB (trim to 5-15 seconds)."},
      {4 * MiB, 16.0, false, "Reference video is 16.0s long. Max allowed is 15 seconds."},
      {4 * MiB, 15.6, false, "Reference video is 15.6s long. Max allowed is 15 seconds."},
      {4 * MiB, 15.5, true, "Reference video attached (15.5s) \u2014 switched to Brivana Reference Motion."},
      {4 * MiB, 15.4, true, "Reference video attached (15.4s) \u2014 switched to Brivana Reference Motion."},
      {4 * MiB, std::nullopt, true, "Reference video attached (5.0s) \u2014 switched to Brivana Reference Motion."},
  };
  for (const auto& c : cases) {
    Workspace w;
    const size_t from = w.shell.log.size();
    w.shell.send(protocol::TalkingVideoReferenceFile{"blob:shell:5", "clip.mp4", c.bytes});
    const bool probed = !w.shell.all<protocol::TalkingVideoProbeReference>(from).empty();
    EXPECT_EQ(probed, c.bytes <= 18 * MiB) << c.toast;  // a file too large is refused before its length is read
    if (probed) w.shell.send(protocol::TalkingVideoReferenceProbed{"blob:shell:5", c.seconds});
    EXPECT_EQ(w.state().reference.has_value(), c.attached) << c.toast;
    EXPECT_EQ(w.lastToast(), c.toast);
    const auto released = w.shell.all<protocol::BlobRelease>(from);
    EXPECT_EQ(released.size(), c.attached ? 0u : 1u) << c.toast;  // a refused file is let go
  }
}

TEST(TalkingVideoReference, SwitchesALipSyncOnlyModelAndDisablesItsCard) {
  Workspace w;
  w.attachReference(7.25);
  EXPECT_EQ(w.state().modelId, "kling/v4/reference-to-video");
  auto cards = w.view().models;
  EXPECT_TRUE(cards[0].disabled);
  EXPECT_EQ(cards[0].text, "Portrait + audio lip-sync only (remove reference video to use)");
  EXPECT_EQ(cards[1].pill, "Ref-to-Video");
  EXPECT_EQ(w.view().reference->detail, "7.2s \u00b7 4.0 MB \u00b7 Portrait copies this motion");
  w.shell.send(protocol::TalkingVideoSelectModel{"fal-ai/bytedance/omnihuman/v1.5"});
  EXPECT_EQ(w.state().modelId, "kling/v4/reference-to-video");
  w.shell.send(protocol::TalkingVideoSelectModel{"alibaba/wan-3.0/image-to-video"});
  EXPECT_EQ(w.lastToast(), "Reference video attached (7.2s) \u2014 switched to Brivana Reference Motion.");
  w.attachReference(6, 2 * MiB, "blob:shell:10");
  EXPECT_EQ(w.lastToast(), "Reference motion video attached (6.0s) for Alibaba Wan 3.0.");
  EXPECT_EQ(w.shell.last<protocol::BlobRelease>()->blob, "blob:shell:9");  // the replaced one
  w.shell.send(protocol::TalkingVideoRemoveReference{});
  EXPECT_FALSE(w.view().models[0].disabled);
  EXPECT_EQ(w.view().models[0].pill, "Lip-Sync");
}

TEST(TalkingVideoRequest, BodyForEachPortraitSource) {
  const std::vector<std::string> lipSyncKeys{"imageDataUrl", "scriptText",     "modelId",    "aspectRatio",
                                             "styleTheme",   "motionIntensity", "durationSec", "translateFirst",
                                             "sourceLang",   "targetLang",      "cartesiaVoiceId"};
  {  // a persona: its picture and its paired catalogue voice
    Workspace w;
    w.pickPersona("demo-anchor", "blob:shell:3");
    const auto submit = w.generate();
    EXPECT_EQ(submit.url, "http://127.0.0.1:8787/api/talking-video/generate");
    EXPECT_EQ(submit.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(submit.headers.at("Authorization"), "Bearer ");
    EXPECT_EQ(keysInOrder(submit.body), lipSyncKeys);
    EXPECT_EQ(submit.blobFields, std::vector<std::string>{"imageDataUrl"});
    const auto body = *parseJson(submit.body);
    EXPECT_EQ(body.at("imageDataUrl"), "blob:shell:3");
    EXPECT_EQ(body.at("scriptText"), tv::demoScripts().front());
    EXPECT_EQ(body.at("durationSec"), 5);
    EXPECT_EQ(body.at("cartesiaVoiceId"), voice::findPersona("demo-anchor")->cartesiaVoiceId);
    // Submitting while the shell reads the pictures and sends them; rendering once they left.
    EXPECT_EQ(w.view().generateLabel, "Submitting to OmniHuman v1.5\u2026");
    w.shell.send(protocol::TalkingVideoSubmitted{"talkingVideo:999"});
    EXPECT_EQ(w.view().generateLabel, "Submitting to OmniHuman v1.5\u2026") << "another request's";
    w.shell.send(protocol::TalkingVideoSubmitted{submit.requestId});
    EXPECT_EQ(w.view().generateLabel, "Rendering with OmniHuman v1.5 (16:9)\u2026");
    EXPECT_TRUE(w.view().generateDisabled);
  }
  {  // an upload with a reference clip, translated
    Workspace w;
    w.shell.send(protocol::TalkingVideoPortraitFile{"blob:shell:4", "me.png"});
    EXPECT_EQ(w.lastToast(), "Portrait loaded: me.png");
    w.attachReference(8);
    w.shell.send(protocol::TalkingVideoChoose{protocol::TalkingVideoChoice::ClipLength, "10"});
    w.shell.send(protocol::TalkingVideoSetFlag{protocol::TalkingVideoFlag::TranslateFirst, true});
    w.shell.send(protocol::TalkingVideoChoose{protocol::TalkingVideoChoice::TargetLang, "French"});
    const auto submit = w.generate();
    auto keys = lipSyncKeys;
    keys.insert(keys.begin() + 1, "referenceVideoDataUrl");
    EXPECT_EQ(keysInOrder(submit.body), keys);
    EXPECT_EQ(submit.blobFields, (std::vector<std::string>{"imageDataUrl", "referenceVideoDataUrl"}));
    const auto body = *parseJson(submit.body);
    EXPECT_EQ(body.at("referenceVideoDataUrl"), "blob:shell:9");
    EXPECT_EQ(body.at("durationSec"), 10);
    EXPECT_EQ(body.at("translateFirst"), true);
    EXPECT_EQ(body.at("targetLang"), "French");
    EXPECT_EQ(w.view().generateLabel, "Submitting to Kling v4 Reference Motion\u2026");
    w.shell.send(protocol::TalkingVideoSubmitted{submit.requestId});
    EXPECT_EQ(w.view().generateLabel, "Uploading reference clip & rendering with Kling v4 Reference Motion (10s)\u2026");
  }
  {  // the live studio's active uploaded avatar, copied so the library may drop its own
    FakeShell shell(FakeShell::Storage{{kUploadedAvatarsStorageKey, R"([{"id":"av-1","name":"Me","dataUrl":"data:image/png;base64,QUJD"}])"}});
    shell.start();
    shell.send(protocol::SelectUploadedAvatar{"av-1"});
    auto view = shell.app.viewModel().at("talkingVideo").get<protocol::TalkingVideoView>();
    ASSERT_TRUE(view.portrait);
    EXPECT_EQ(view.portrait->name, "Me");
    EXPECT_FALSE(view.offerStudioAvatar);  // it is the portrait already
    const size_t from = shell.log.size();
    shell.send(protocol::TalkingVideoUseStudioAvatar{});
    const auto published = shell.all<protocol::BlobPublish>(from);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(shell.blobs.at(published[0].blob).bytes, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    shell.send(protocol::TalkingVideoGenerate{});
    const auto body = *parseJson(shell.last<protocol::TalkingVideoSubmit>()->body);
    EXPECT_EQ(body.at("imageDataUrl"), published[0].blob);
  }
}

TEST(TalkingVideoRequest, CustomVoiceSendsItsIdInsteadOfTheCatalogueVoice) {
  Workspace w;
  VoiceSample sample;
  sample.name = "My long sample name.wav";
  sample.remoteVoiceId = "v-42";
  const_cast<VoiceState&>(w.shell.app.voice()).voiceSample = sample;
  EXPECT_EQ(w.view().customVoiceLabel, "Use my uploaded custom cloned voice (My long sample n)");
  EXPECT_TRUE(w.view().useCustomVoice);
  w.shell.send(protocol::TalkingVideoPortraitFile{"blob:shell:4", "me.png"});
  const auto body = *parseJson(w.generate().body);
  EXPECT_EQ(body.at("voiceId"), "v-42");
  EXPECT_FALSE(body.contains("cartesiaVoiceId"));
}

Json speechAnswer(const std::string& spoken, const std::vector<std::uint8_t>& audio) {
  return Json{{"mode", "studio-preview"},  {"model", "m"},          {"sourceText", spoken},
              {"spokenText", spoken},      {"voiceProvider", "espeak"}, {"audioBase64", base64(audio)},
              {"audioMimeType", "audio/wav"}, {"durationSec", 1.0}};
}

TEST(TalkingVideoAnswer, SpeechOnlyRendersAPreviewThatBecomesTheSelectedClip) {
  Workspace w;
  w.pickPersona("demo-anchor", "blob:shell:3");
  const auto submit = w.generate();
  const size_t from = w.shell.log.size();
  w.answer(submit, 200, speechAnswer("Hello there friend", wav(2.0, 16000, {{0.2, 1.0}})));
  const auto renders = w.shell.all<protocol::TalkingVideoRenderPreview>(from);
  ASSERT_EQ(renders.size(), 1u);
  const auto& render = renders[0];
  EXPECT_EQ(render.portrait, "blob:shell:3");
  ASSERT_TRUE(render.audio);
  EXPECT_EQ(w.shell.blobs.at(*render.audio).contentType, "audio/wav");
  EXPECT_EQ(render.plan.durationMs, 2400);  // the speech and 0.4 s
  EXPECT_EQ(w.view().generateLabel, "Rendering downloadable 720p Studio Preview clip\u2026");
  w.shell.send(protocol::TalkingVideoPreviewProgress{render.jobId, 1200});
  EXPECT_EQ(w.view().generateLabel, "Rendering downloadable 720p Studio Preview clip\u2026 50%");
  w.shell.send(protocol::TalkingVideoPreviewRendered{render.jobId, "blob:shell:20", std::nullopt});
  EXPECT_EQ(w.lastToast(), "Studio preview clip generated \u2014 ready to play or download.");
  const auto view = w.view();
  EXPECT_FALSE(view.busy);
  ASSERT_EQ(view.clips.size(), 1u);
  const auto& clip = view.clips[0];
  EXPECT_TRUE(clip.selected);
  EXPECT_EQ(clip.mode, protocol::TalkingClipMode::StudioPreview);
  EXPECT_EQ(clip.videoBlob, "blob:shell:20");
  EXPECT_EQ(clip.modelTag, "Studio Preview Render");
  EXPECT_EQ(clip.voiceTag, "espeak");
  EXPECT_EQ(clip.outputLabel, "Original Script \u00b7 2.4s");
  EXPECT_EQ(clip.downloadLabel, "Download .webm");
  EXPECT_EQ(view.historyTitle, "Session Generations (1)");

  w.shell.send(protocol::TalkingVideoDownloadClip{clip.id});
  const auto save = w.shell.last<protocol::TalkingVideoSaveClip>();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->fileName, "brivana-" + clip.id + ".webm");
  EXPECT_EQ(save->blob, "blob:shell:20");
  w.shell.send(protocol::TalkingVideoClipSaved{save->downloadId, false, "disk full"});
  EXPECT_EQ(w.lastToast(), "Clip could not be saved: disk full");
}

// Samples of one channel as the shell hands decoded speech over: 32-bit floats, as bytes.
std::vector<std::uint8_t> floatBytes(double seconds, double rate, float value) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate), value);
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST(TalkingVideoAnswer, SpeechTheCoreCannotReadIsDecodedAndItsLengthDecidesThePreviews) {
  struct Case {
    const char* name;
    std::optional<double> backendSeconds;
    bool decoded;
    int durationMs;
  } cases[] = {
      {"decoded, no length given", std::nullopt, true, 7400},  // the speech and 0.4 s, not 4 words' 3.2 s
      {"decoded, the backend's length off", 2.0, true, 7400},
      {"undecodable, the backend's length", 5.0, false, 5400},
      {"undecodable, no length: the words", std::nullopt, false, 3200},
  };
  for (const auto& c : cases) {
    Workspace w;
    w.pickPersona("demo-anchor");
    const auto submit = w.generate();
    Json answer = speechAnswer("four words spoken here", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0});
    answer["audioMimeType"] = "audio/mpeg";
    answer.erase("durationSec");
    if (c.backendSeconds) answer["durationSec"] = *c.backendSeconds;
    w.answer(submit, 200, answer);
    const auto decode = w.shell.last<protocol::TalkingVideoDecodeSpeech>();
    ASSERT_TRUE(decode) << c.name;
    EXPECT_EQ(w.shell.blobs.at(decode->audio).contentType, "audio/mpeg");
    EXPECT_FALSE(w.shell.last<protocol::TalkingVideoRenderPreview>()) << "the render waits for the decode";
    EXPECT_EQ(w.view().generateLabel, "Rendering downloadable 720p Studio Preview clip\u2026");
    if (c.decoded) {
      w.shell.sendBytes(protocol::TalkingVideoSpeechDecoded{decode->jobId, true, 24000}, floatBytes(7, 24000, 0.3f));
    } else {
      w.shell.send(protocol::TalkingVideoSpeechDecoded{decode->jobId, false, 0});
    }
    const auto render = w.shell.last<protocol::TalkingVideoRenderPreview>();
    ASSERT_TRUE(render) << c.name;
    EXPECT_EQ(render->plan.durationMs, c.durationMs) << c.name;
    EXPECT_EQ(render->audio, decode->audio) << "the clip still carries its speech";
    if (c.decoded) {
      EXPECT_GT(render->plan.frames[50].mouth, 0.5) << "the mouth follows the speech";
    }
  }
}

TEST(TalkingVideoSpeech, AClipWithoutAudioIsReadAloudOnGenerateAndOnReplay) {
  // Translated, the clip is read in its target language; a clip with audio is not read.
  Workspace w(true);
  w.pickPersona("demo-anchor");
  w.shell.send(protocol::TalkingVideoSetFlag{protocol::TalkingVideoFlag::TranslateFirst, true});
  w.shell.send(protocol::TalkingVideoChoose{protocol::TalkingVideoChoice::TargetLang, "French"});
  const auto submit = w.generate();
  w.answer(submit, 200, {{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"spokenText", "Bonjour à tous"}});
  auto speak = w.shell.last<protocol::SpeechSpeak>();
  ASSERT_TRUE(speak);
  EXPECT_EQ(speak->text, "Bonjour à tous");
  EXPECT_EQ(speak->lang, "fr-FR");
  const size_t from = w.shell.log.size();
  w.shell.send(protocol::TalkingVideoReplay{w.state().clips[0].id});
  ASSERT_EQ(w.shell.all<protocol::SpeechSpeak>(from).size(), 1u) << "read again on Replay";
  EXPECT_EQ(w.shell.all<protocol::SpeechSpeak>(from)[0].text, "Bonjour à tous");

  Workspace original(true);
  original.pickPersona("demo-anchor");
  original.answer(original.generate(), 200, {{"mode", "studio-preview"}, {"spokenText", "Hello there"}});
  original.shell.send(protocol::TalkingVideoPreviewRendered{original.shell.last<protocol::TalkingVideoRenderPreview>()->jobId,
                                                            "blob:shell:30", std::nullopt});
  ASSERT_TRUE(original.shell.last<protocol::SpeechSpeak>());
  EXPECT_EQ(original.shell.last<protocol::SpeechSpeak>()->lang, "") << "the platform's own voice";

  Workspace withAudio(true);
  withAudio.pickPersona("demo-anchor");
  withAudio.answer(withAudio.generate(), 200,
                   {{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"spokenText", "Hi"}, {"audioBase64", "UklGRg=="}});
  withAudio.shell.send(protocol::TalkingVideoReplay{withAudio.state().clips[0].id});
  EXPECT_FALSE(withAudio.shell.last<protocol::SpeechSpeak>());

  Workspace noPlatformSpeech;
  noPlatformSpeech.pickPersona("demo-anchor");
  noPlatformSpeech.answer(noPlatformSpeech.generate(), 200,
                          {{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"spokenText", "Hi"}});
  EXPECT_FALSE(noPlatformSpeech.shell.last<protocol::SpeechSpeak>());
}

TEST(TalkingVideoAudition, PlaysTheChosenVoicesSampleAndStopsOnTheSecondPress) {
  Workspace w;
  const auto& voice = w.shell.app.talkingVideo().chosenVoice();
  EXPECT_EQ(w.view().auditionTitle, "Audition " + voice.accentLabel + " before generating");
  EXPECT_EQ(w.view().auditionLabel, "Play");
  w.shell.send(protocol::TalkingVideoAudition{});
  const auto ask = w.shell.requests.back();
  EXPECT_EQ(ask.url, "http://127.0.0.1:8787/api/voices/preview") << "asked also when signed out";
  EXPECT_EQ(Json::parse(*ask.body),
            (Json{{"cartesiaVoiceId", voice.cartesiaVoiceId}, {"elevenVoiceId", voice.elevenVoiceId}, {"text", voice.sampleLine}}));
  EXPECT_TRUE(w.view().auditionLoading);
  w.shell.send(protocol::HttpResponse{ask.requestId, 200, R"({"audioBase64":"UklGRg==","audioMimeType":"audio/wav"})", false});
  const auto play = w.shell.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->player, protocol::VoicePlayer::Preview);
  EXPECT_FALSE(w.view().auditionLoading);
  EXPECT_TRUE(w.view().auditionPlaying);
  EXPECT_EQ(w.view().auditionLabel, "Stop");
  const size_t from = w.shell.log.size();
  w.shell.send(protocol::TalkingVideoAudition{});
  EXPECT_EQ(w.shell.typesSince(from), std::vector<std::string>{"voiceStopPreview"});
  EXPECT_FALSE(w.view().auditionPlaying);

  // Played again from the cache; leaving the workspace stops it.
  w.shell.send(protocol::TalkingVideoAudition{});
  EXPECT_TRUE(w.view().auditionPlaying);
  EXPECT_EQ(w.shell.requests.back().requestId, ask.requestId) << "no second request";
  w.shell.send(protocol::ChangeWorkspaceMode{protocol::WorkspaceMode::TalkingVideo});
  EXPECT_TRUE(w.view().auditionPlaying);
  w.shell.send(protocol::ChangeWorkspaceMode{protocol::WorkspaceMode::LiveCam});
  EXPECT_FALSE(w.view().auditionPlaying);

  struct Failure {
    int status;
    const char* body;
    const char* toast;
  } failures[] = {{500, "<html>", "Voice preview failed (500)"},
                  {200, R"({"warning":"No preview for this accent"})", "No preview for this accent"}};
  for (const auto& f : failures) {
    Workspace failing;
    failing.shell.send(protocol::TalkingVideoAudition{});
    failing.shell.send(protocol::HttpResponse{failing.shell.requests.back().requestId, f.status, f.body, false});
    EXPECT_EQ(failing.lastToast(), f.toast);
    EXPECT_FALSE(failing.view().auditionLoading);
    EXPECT_FALSE(failing.view().auditionPlaying);
  }
}

TEST(TalkingVideoAnswer, CloudVideoAndItsFallbacks) {
  struct Case {
    Json answer;
    bool cloud;
    double seconds;
  };
  const std::string words24 = "a b c d e f g h i j k l m n o p q r s t u v w x";
  const Case cases[] = {
      {{{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"model", "fal-ai/bytedance/omnihuman/v1.5"}, {"spokenText", words24},
        {"durationSec", 6.5}, {"usedReferenceVideo", true}},
       true, 6.5},
      {{{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"spokenText", words24}}, true, 10},
      {{{"mode", "cloud-fal"}, {"videoUrl", "https://cdn/v.mp4"}, {"spokenText", "one two three four"}}, true, 3},
      {{{"mode", "cloud-fal"}, {"spokenText", "no video came back"}}, false, 3.2},  // a preview, not a broken player
  };
  for (const auto& c : cases) {
    Workspace w;
    w.pickPersona("demo-creator");
    const auto submit = w.generate();
    w.answer(submit, 200, c.answer);
    if (!c.cloud) {
      const auto render = w.shell.last<protocol::TalkingVideoRenderPreview>();
      ASSERT_TRUE(render);
      EXPECT_FALSE(render->audio);
      EXPECT_EQ(render->plan.durationMs, 3200);
      w.shell.send(protocol::TalkingVideoPreviewRendered{render->jobId, "blob:shell:30", std::nullopt});
    }
    ASSERT_EQ(w.state().clips.size(), 1u) << c.answer.dump();
    const auto& clip = w.state().clips[0];
    EXPECT_DOUBLE_EQ(clip.durationSec, c.seconds) << c.answer.dump();
    EXPECT_EQ(clip.mode == protocol::TalkingClipMode::CloudFal, c.cloud);
    if (c.cloud) {
      EXPECT_EQ(clip.videoUrl, "https://cdn/v.mp4");
      EXPECT_EQ(clip.videoExt, "mp4");
      EXPECT_EQ(w.lastToast(), "Video generated with OmniHuman v1.5!");
      EXPECT_EQ(w.view().clips[0].modelTag, clip.model.empty() ? "" : "OmniHuman v1.5");  // the model's name, not its id
      EXPECT_EQ(w.view().clips[0].downloadLabel, "Download .mp4");
    }
  }
}

TEST(TalkingVideoAnswer, FailuresToastAndAddNoClip) {
  struct Case {
    int status;
    std::string body;
    bool network;
    const char* toast;
  } cases[] = {
      {503, R"({"error":"Translation is not available on this server."})", false,
       "Translation is not available on this server."},
      {500, "<html>oops</html>", false, "Talking video generation failed (500)"},
      {0, "", true, "Could not reach the studio backend"},
  };
  for (const auto& c : cases) {
    Workspace w;
    w.pickPersona("demo-anchor");
    const auto submit = w.generate();
    w.shell.send(protocol::HttpResponse{submit.requestId, c.status, c.body, c.network});
    EXPECT_EQ(w.lastToast(), c.toast);
    EXPECT_TRUE(w.state().clips.empty());
    EXPECT_FALSE(w.state().busy);
    EXPECT_EQ(w.state().modelId, "fal-ai/bytedance/omnihuman/v1.5");
  }
  Workspace w;  // a preview that cannot be painted
  w.pickPersona("demo-anchor");
  w.answer(w.generate(), 200, Json{{"spokenText", "hi"}});
  const auto render = w.shell.last<protocol::TalkingVideoRenderPreview>();
  w.shell.send(protocol::TalkingVideoPreviewRendered{render->jobId, std::nullopt, protocol::PreviewFailure::Portrait});
  EXPECT_EQ(w.lastToast(), "Could not decode uploaded portrait image.");
  EXPECT_TRUE(w.state().clips.empty());
}

TEST(TalkingVideoClips, SurviveWorkspaceSwitchesAndTheNinthPushesOutTheOldest) {
  Workspace w;
  w.shell.send(protocol::ChangeWorkspaceMode{protocol::WorkspaceMode::TalkingVideo});
  w.pickPersona("demo-anchor", "blob:shell:3");
  std::vector<std::string> videos;
  for (int i = 0; i < 9; ++i) {
    w.shell.now += 1000;
    w.answer(w.generate(), 200, Json{{"spokenText", "take " + std::to_string(i)}});
    const auto render = w.shell.last<protocol::TalkingVideoRenderPreview>();
    videos.push_back("blob:shell:v" + std::to_string(i));
    w.shell.send(protocol::TalkingVideoPreviewRendered{render->jobId, videos.back(), std::nullopt});
    if (i == 0) {
      w.shell.send(protocol::TalkingVideoSelectModel{"alibaba/wan-3.0/image-to-video"});
      w.shell.send(protocol::ChangeWorkspaceMode{protocol::WorkspaceMode::LiveCam});
      w.shell.send(protocol::ChangeWorkspaceMode{protocol::WorkspaceMode::TalkingVideo});
      EXPECT_EQ(w.view().clips.size(), 1u);
      EXPECT_EQ(w.state().modelId, "alibaba/wan-3.0/image-to-video");
    }
  }
  const auto view = w.view();
  ASSERT_EQ(view.clips.size(), 8u);
  EXPECT_EQ(view.clips.front().spokenText, "take 8");
  EXPECT_EQ(view.clips.back().spokenText, "take 1");
  const auto releases = w.shell.all<protocol::BlobRelease>();
  const bool oldestReleased = std::any_of(releases.begin(), releases.end(), [&](auto& r) { return r.blob == videos[0]; });
  EXPECT_TRUE(oldestReleased);
  // The portrait is still the form's and the other clips': it stays.
  EXPECT_FALSE(std::any_of(releases.begin(), releases.end(), [](auto& r) { return r.blob == "blob:shell:3"; }));
  w.shell.send(protocol::TalkingVideoSelectClip{view.clips[3].id});
  EXPECT_TRUE(w.view().clips[3].selected);
  EXPECT_FALSE(w.view().clips[0].selected);
}

TEST(TalkingVideoPersona, PairsItsVoiceOrReportsTheFailure) {
  Workspace w;
  w.pickPersona("demo-creator", "blob:shell:2");
  EXPECT_EQ(w.lastToast(), "Loaded " + voice::findPersona("demo-creator")->name + " portrait & paired voice");
  EXPECT_EQ(w.view().activePersonaId, "demo-creator");
  EXPECT_EQ(w.shell.app.talkingVideo().chosenVoice().cartesiaVoiceId, voice::findPersona("demo-creator")->cartesiaVoiceId);
  w.shell.send(protocol::TalkingVideoPersonaLoaded{"demo-anchor", std::nullopt});
  EXPECT_EQ(w.lastToast(), "Could not load preset portrait");
  EXPECT_EQ(w.view().activePersonaId, "demo-creator");
  w.shell.send(protocol::TalkingVideoSelectGender{"male"});
  EXPECT_TRUE(w.view().maleActive);
  EXPECT_FALSE(w.view().femaleActive);
}

TEST(PreviewPlan, LengthFromWordsOrSpeech) {
  const std::string words100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "w ";
    return s;
  }();
  struct Case {
    std::string text;
    std::optional<double> speechSeconds;
    int durationMs;
  } cases[] = {{"two words", std::nullopt, 3200}, {words100, std::nullopt, 18000}, {"x", 40.0, 30000},
               {"x", 0.4, 3200},                  {"x", 5.0, 5400}};
  for (const auto& c : cases) {
    tv::PreviewInput in;
    in.spokenText = c.text;
    if (c.speechSeconds) in.speech = tv::SpeechEnvelope{*c.speechSeconds, {}};
    const auto plan = tv::planPreview(in, true);
    EXPECT_EQ(plan.durationMs, c.durationMs) << c.text.substr(0, 10);
    EXPECT_EQ(plan.frames.size(), size_t(std::ceil(c.durationMs / 40.0)));
  }
}

TEST(PreviewPlan, TimelineFollowsTheSpeechEnvelope) {
  // Speech from 0.4 s to 1.2 s and from 2.0 s to 2.4 s, silence around it.
  const auto speech = tv::wavEnvelope(wav(3.0, 16000, {{0.4, 1.2}, {2.0, 2.4}}), 25);
  ASSERT_TRUE(speech);
  EXPECT_NEAR(speech->durationSec, 3.0, 1e-9);
  ASSERT_EQ(speech->rmsPerFrame.size(), 75u);
  EXPECT_NEAR(speech->rmsPerFrame[20], 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(speech->rmsPerFrame[5], 0);

  tv::PreviewInput in;
  in.spokenText = "one two three four five six";
  in.speech = speech;
  const auto plan = tv::planPreview(in, false);
  EXPECT_EQ(plan.durationMs, 3400);
  EXPECT_EQ(plan.mimeType, "video/webm");
  EXPECT_EQ(plan.width, 1280);
  EXPECT_EQ(plan.height, 720);
  const auto& f = plan.frames;
  ASSERT_EQ(f.size(), 85u);
  EXPECT_DOUBLE_EQ(f[5].mouth, 0);         // before the speech: closed
  EXPECT_DOUBLE_EQ(f[20].mouth, 1);        // inside it: open
  EXPECT_DOUBLE_EQ(f[55].mouth, 1);
  EXPECT_LT(f[33].mouth, 0.2);             // closes within a few frames of the pause
  EXPECT_DOUBLE_EQ(f[80].mouth, 0);        // after the speech, while the clip runs out
  EXPECT_DOUBLE_EQ(f[5].level, 0.12);
  EXPECT_GT(f[20].driftY, f[5].driftY - 5);  // the nod on speech
  // Captions: all six words by about 93 % of the clip, at least one from the start.
  EXPECT_EQ(f[0].captionWords, 1);
  EXPECT_EQ(f[79].captionWords, 6);
  EXPECT_LT(f[60].captionWords, 6);
  EXPECT_EQ(plan.words.size(), 6u);
  // The head never stops moving and zooms in slowly.
  EXPECT_NEAR(f[0].zoom, 1.03, 1e-9);
  EXPECT_GT(f[84].zoom, f[0].zoom);
}

TEST(PreviewPlan, FormatStyleAndMotionShapeThePlan) {
  tv::PreviewInput in;
  in.spokenText = "hello";
  in.burnCaptions = false;
  in.aspectRatio = "9:16";
  in.styleTheme = "cinematic";
  in.motionIntensity = "expressive";
  const auto plan = tv::planPreview(in, true);
  EXPECT_EQ(plan.width, 720);
  EXPECT_EQ(plan.height, 1280);
  EXPECT_TRUE(plan.look.letterbox);
  EXPECT_TRUE(plan.words.empty());
  EXPECT_EQ(plan.frames[10].captionWords, 0);
  in.motionIntensity = "subtle";
  const auto calm = tv::planPreview(in, true);
  EXPECT_GT(std::abs(plan.frames[30].driftX), std::abs(calm.frames[30].driftX));
  in.aspectRatio = "1:1";
  EXPECT_EQ(tv::planPreview(in, true).width, 720);
}

TEST(WavEnvelope, RefusesWhatIsNoReadableWav) {
  auto good = wav(0.1, 8000, {});
  EXPECT_TRUE(tv::wavEnvelope(good, 25));
  auto truncated = good;
  truncated.resize(20);
  EXPECT_FALSE(tv::wavEnvelope(truncated, 25));
  auto mp3 = std::vector<std::uint8_t>{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(tv::wavEnvelope(mp3, 25));
  auto eightBit = good;
  eightBit[34] = 8;  // bits per sample
  EXPECT_FALSE(tv::wavEnvelope(eightBit, 25));
}

}  // namespace
}  // namespace brivana
