#include <gtest/gtest.h>

#include <cmath>

#include "fake_shell.h"
#include "runtime/blob_table.h"
#include "voice/phrase_capture.h"

namespace brivana {
namespace {

using protocol::PlaybackPhase;
using protocol::VoicePlayer;
using testing::FakeShell;

constexpr double kBlockMs = 2048.0 / 48.0;  // one block at 48 kHz
const std::string kWavBase64 = encodeBase64(std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 1, 2, 3});

// A signed-in studio with the given flags.
struct VoiceStudio : FakeShell {
  explicit VoiceStudio(const char* providers = R"({"elevenlabs":true})", bool speechSynthesis = false) {
    capabilities.speechSynthesis = speechSynthesis;
    start();
    send(protocol::SignIn{"", "ada@example.com", "correct horse", false});
    send(protocol::HttpResponse{requests.back().requestId, 200,
                                std::string(R"({"token":"tok","email":"ada@example.com","providers":)") + providers + "}",
                                false});
    requests.clear();
  }
  const protocol::VoiceView voice() const { return Json(app.viewModel()["voice"]).get<protocol::VoiceView>(); }
  std::optional<protocol::HttpRequest> lastRequestTo(const std::string& path) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->url.ends_with(path)) return *it;
    return std::nullopt;
  }
  void answer(const protocol::HttpRequest& request, int status, std::string body) {
    send(protocol::HttpResponse{request.requestId, status, std::move(body), false});
  }
  void answerRegistration(std::string body) {
    send(protocol::HttpResponse{last<protocol::VoiceSampleUpload>()->requestId, 200, std::move(body), false});
  }
  // The shared output finished what it played, and the capture listens again.
  void playbackEnds() {
    send(protocol::VoicePlayback{VoicePlayer::Shared, last<protocol::VoicePlay>()->playId, PlaybackPhase::Ended, ""});
    advanceTo(now + 90);
  }
  // Starts the avatar voice and its capture at 48 kHz.
  void startCapture() {
    send(protocol::ToggleAvatarVoice{});
    auto start = last<protocol::PhraseCaptureStart>();
    ASSERT_TRUE(start);
    send(protocol::PhraseCaptureStarted{start->capture, true, "", 48000});
  }
  // `count` blocks of the level at 48 kHz, each stamped with the clock.
  void blocks(int count, float level) {
    std::vector<float> samples(2048);
    for (int i = 0; i < count; ++i) {
      for (size_t k = 0; k < samples.size(); ++k) samples[k] = (k % 2 ? level : -level);
      sendSamples({{SampleKind::PhraseAudio, 48000, now}, samples, {}});
      now += kBlockMs;
    }
  }
  std::vector<protocol::HttpRequest> conversions() const {
    std::vector<protocol::HttpRequest> found;
    for (const auto& r : requests)
      if (r.url.ends_with("/api/voice/speech-to-speech")) found.push_back(r);
    return found;
  }
};

std::string audioAnswer(const std::string& extra = "") {
  return R"({"audioBase64":")" + kWavBase64 + R"(","audioMimeType":"audio/wav")" + extra + "}";
}

// ---- the phrase rules ----

struct Phrases {
  PhraseDetector detector{48000};
  double now = 0;
  std::vector<std::vector<float>> phrases;
  void blocks(int count, float level) {
    std::vector<float> block(2048);
    for (int i = 0; i < count; ++i) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = k % 2 ? level : -level;
      if (auto phrase = detector.push(block, now)) phrases.push_back(std::move(*phrase));
      now += kBlockMs;
    }
  }
};

TEST(PhraseRules, SpeechAfterSilenceIsOnePhraseStartingWithThePreRoll) {
  Phrases p;
  p.blocks(20, 0);     // silence: the pre-roll keeps its last nine blocks
  p.blocks(24, 0.05f);  // about a second of speech-level noise
  p.blocks(10, 0);
  ASSERT_EQ(p.phrases.size(), 1u);
  const auto& phrase = p.phrases[0];
  // Nine blocks of pre-roll, the 24 loud ones and the six quiet ones until the pause reached 220 ms.
  EXPECT_EQ(phrase.size(), (9u + 24u + 6u) * 2048u);
  EXPECT_EQ(phrase[9 * 2048 - 1], 0.0f) << "the pre-roll comes first";
  EXPECT_NE(phrase[9 * 2048 + 1], 0.0f);
}

TEST(PhraseRules, AShortClickClosesAfterTheQuietPauseWithItsPreRoll) {
  Phrases p;
  p.blocks(12, 0);
  p.blocks(3, 0.2f);  // about 100 ms of tone
  p.blocks(5, 0);     // 213 ms of quiet since the last loud block: still open
  EXPECT_TRUE(p.phrases.empty());
  EXPECT_TRUE(p.detector.isSpeaking());
  p.blocks(1, 0);
  ASSERT_EQ(p.phrases.size(), 1u);
  EXPECT_EQ(p.phrases[0].size(), (9u + 3u + 6u) * 2048u);
}

TEST(PhraseRules, QuietGapsShorterThanThePauseStayInsideThePhrase) {
  Phrases p;
  p.blocks(6, 0.05f);
  p.blocks(4, 0);  // 171 ms
  p.blocks(6, 0.05f);
  p.blocks(8, 0);
  ASSERT_EQ(p.phrases.size(), 1u);
  EXPECT_EQ(p.phrases[0].size(), (6u + 4u + 6u + 6u) * 2048u);
}

TEST(PhraseRules, ContinuousSpeechIsCutAtTheMaximumAndGoesOnWithoutPreRoll) {
  Phrases p;
  p.blocks(10, 0);
  p.blocks(94, 0.05f);  // four seconds
  p.blocks(8, 0);
  ASSERT_EQ(p.phrases.size(), 2u);
  // 2800 ms from its first loud block: 66 blocks later, so 67 loud blocks after the pre-roll.
  EXPECT_EQ(p.phrases[0].size(), (9u + 67u) * 2048u);
  EXPECT_EQ(p.phrases[1].size(), (94u - 67u + 6u) * 2048u) << "no pre-roll after a cut";
  EXPECT_NE(p.phrases[1][1], 0.0f);
}

TEST(PhraseRules, PreRollCapacityFollowsTheRate) {
  EXPECT_EQ(preRollCapacity(48000), 9u);
  EXPECT_EQ(preRollCapacity(16000), 4u);
  EXPECT_EQ(preRollCapacity(96000), 17u);
}

// ---- the WAV ----

std::uint32_t u32(const std::vector<std::uint8_t>& w, size_t at) {
  return w[at] | (w[at + 1] << 8) | (w[at + 2] << 16) | (static_cast<std::uint32_t>(w[at + 3]) << 24);
}
std::int16_t s16(const std::vector<std::uint8_t>& w, size_t at) {
  return static_cast<std::int16_t>(w[at] | (w[at + 1] << 8));
}

TEST(PhraseWav, HeaderRateAndLengthFollowTheInputRate) {
  const struct {
    double rate;
    size_t samples;
    std::uint32_t wavRate;
    size_t wavSamples;
  } cases[] = {
      {48000, 4096, 24000, 2048},
      {44100, 4410, 24000, 2400},
      {24000, 1000, 24000, 1000},
      {16000, 1000, 16000, 1000},
      {0, 4096, 24000, 2048},  // no rate reported: taken as 48 kHz
      {48000, 1, 24000, 1},
  };
  for (const auto& c : cases) {
    const auto wav = encodePhraseWav(std::vector<float>(c.samples, 0.25f), c.rate);
    ASSERT_EQ(wav.size(), 44 + 2 * c.wavSamples) << c.rate;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), 36 + 2 * c.wavSamples);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u32(wav, 20), 0x00010001u) << "PCM, one channel";
    EXPECT_EQ(u32(wav, 24), c.wavRate);
    EXPECT_EQ(u32(wav, 28), c.wavRate * 2);
    EXPECT_EQ(u32(wav, 32), 0x00100002u) << "2 bytes a frame, 16 bits";
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(wav, 40), 2 * c.wavSamples);
  }
}

TEST(PhraseWav, SamplesAreClampedScaledAndTruncated) {
  const std::vector<float> input = {-1, 1, 0.5f, -0.3f, 2, -2, 0};
  const auto wav = encodePhraseWav(input, 16000);
  const std::int16_t expected[] = {-32768, 32767, 16383, -9830, 32767, -32768, 0};
  for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(s16(wav, 44 + 2 * i), expected[i]) << input[i];
}

TEST(PhraseWav, ResamplingInterpolatesBetweenNeighbours) {
  // At 48 kHz every second sample is taken: 0, 2, 4 … of a ramp.
  std::vector<float> ramp(8);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 10;
  const auto wav = encodePhraseWav(ramp, 48000);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(s16(wav, 46), static_cast<std::int16_t>(0.2 * 32767));
  // At 36 kHz the second output sample falls half way between input samples 1 and 2.
  const auto between = encodePhraseWav(std::vector<float>{0, 0.3f, 0.6f, 0.9f}, 36000);
  EXPECT_EQ(s16(between, 46), static_cast<std::int16_t>(0.45 * 32767));
}

// ---- phrase capture in the studio ----

TEST(PhraseCapture, StartsOnTheLiveStreamAndReportsAFailedMicrophone) {
  VoiceStudio s;
  s.send(protocol::ToggleAvatarVoice{});
  auto start = s.last<protocol::PhraseCaptureStart>();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->blockSize, 2048);
  EXPECT_FALSE(start->streamId) << "before Go Live the capture asks for the microphone itself";
  EXPECT_TRUE(start->microphone.echoCancellation && start->microphone.noiseSuppression &&
              start->microphone.autoGainControl);
  EXPECT_TRUE(s.voice().translationActive);
  s.send(protocol::PhraseCaptureStarted{start->capture, false, "", 0});
  EXPECT_FALSE(s.voice().translationActive);
  EXPECT_EQ(s.toastTexts().back(), "Microphone access failed for Speech-to-Speech.");

  s.send(protocol::ToggleAvatarVoice{});
  start = s.last<protocol::PhraseCaptureStart>();
  s.send(protocol::PhraseCaptureStarted{start->capture, true, "", 48000});
  EXPECT_TRUE(s.voice().translationActive);
  EXPECT_EQ(s.toastTexts().back(), "Brivana Live Voice active (exact words preserved)");
  s.send(protocol::ToggleAvatarVoice{});
  EXPECT_FALSE(s.voice().translationActive);
  EXPECT_EQ(s.toastTexts().back(), "Avatar voice stopped");
  EXPECT_TRUE(s.last<protocol::PhraseCaptureStop>());
  EXPECT_TRUE(s.last<protocol::VoiceStopAll>());
}

TEST(PhraseCapture, APhraseGoesToSpeechToSpeechAsAWav) {
  VoiceStudio s;
  s.startCapture();
  s.blocks(12, 0);
  s.blocks(24, 0.05f);
  s.blocks(6, 0);
  auto sent = s.conversions();
  ASSERT_EQ(sent.size(), 1u);
  const Json body = Json::parse(*sent[0].body);
  EXPECT_EQ(body["audioMimeType"], "audio/wav");
  EXPECT_EQ(sent[0].headers.at("Authorization"), "Bearer tok");
  const auto wav = decodeBase64(body["audioBase64"].get<std::string>());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u + (9u + 24u + 6u) * 1024u * 2u);
  EXPECT_EQ(u32(*wav, 24), 24000u);
}

TEST(PhraseCapture, APhraseOfAtMost3600BytesIsDroppedSilently) {
  // Blocks of 1024 that arrive late: one loud and one quiet 300 ms later are 1024 samples at 24 kHz.
  VoiceStudio s;
  s.startCapture();
  std::vector<float> loud(1024, 0.1f), quiet(1024, 0.0f);
  s.sendSamples({{SampleKind::PhraseAudio, 48000, 0}, loud, {}});
  s.sendSamples({{SampleKind::PhraseAudio, 48000, 300}, quiet, {}});
  EXPECT_TRUE(s.conversions().empty());
  EXPECT_FALSE(s.app.phraseCapture().detector().isSpeaking()) << "closed, and dropped";
}

TEST(PhraseCapture, PlaybackPausesTheCaptureAndItResumes90MsAfterTheEnd) {
  VoiceStudio s;
  s.startCapture();
  s.blocks(12, 0);
  s.blocks(10, 0.05f);
  s.blocks(6, 0);
  ASSERT_EQ(s.conversions().size(), 1u);
  s.answer(s.conversions()[0], 200, audioAnswer());
  auto play = s.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->player, VoicePlayer::Shared);
  EXPECT_EQ(play->volume, 0.85);
  EXPECT_TRUE(s.app.phraseCapture().state().paused);
  s.blocks(30, 0.05f);  // the studio's own voice, heard by the microphone
  EXPECT_EQ(s.conversions().size(), 1u) << "nothing is gathered while paused";
  EXPECT_EQ(s.app.phraseCapture().detector().preRollBlocks(), 0u);

  s.send(protocol::VoicePlayback{VoicePlayer::Shared, play->playId, PlaybackPhase::Ended, ""});
  EXPECT_TRUE(s.app.phraseCapture().state().paused);
  s.advanceTo(s.now + 89);
  EXPECT_TRUE(s.app.phraseCapture().state().paused);
  s.advanceTo(s.now + 1);
  EXPECT_FALSE(s.app.phraseCapture().state().paused);
  s.blocks(12, 0);
  s.blocks(10, 0.05f);
  s.blocks(6, 0);
  EXPECT_EQ(s.conversions().size(), 2u);
}

TEST(PhraseCapture, WithAChosenOutputDeviceTheMicrophoneKeepsListening) {
  VoiceStudio s;
  s.send(protocol::SelectDevice{protocol::DeviceRole::Output, "cable"});
  s.startCapture();
  s.blocks(12, 0);
  s.blocks(10, 0.05f);
  s.blocks(6, 0);
  s.answer(s.conversions()[0], 200, audioAnswer());
  EXPECT_FALSE(s.app.phraseCapture().state().paused);
}

// ---- speech-to-speech ----

// A phrase of `loud` speech blocks, told apart from others by its length.
void speak(VoiceStudio& s, int loud) {
  s.blocks(10, 0);
  s.blocks(loud, 0.05f);
  s.blocks(6, 0);
}
size_t phraseBlocks(const protocol::HttpRequest& r) {
  auto wav = decodeBase64(Json::parse(*r.body)["audioBase64"].get<std::string>());
  return (wav->size() - 44) / 2048;  // blocks of 2048 at 48 kHz are 1024 samples at 24 kHz
}

TEST(SpeechToSpeech, PhrasesWaitThreeAtMostAndTheOldestWaitingIsDropped) {
  VoiceStudio s;
  s.startCapture();
  for (int loud = 11; loud <= 15; ++loud) speak(s, loud);
  ASSERT_EQ(s.conversions().size(), 1u) << "one conversion at a time";
  EXPECT_EQ(phraseBlocks(s.conversions()[0]), 9u + 11u + 6u);
  EXPECT_EQ(s.app.liveVoice().waitingPhrases(), 3u);
  // Each conversion completes once its audio plays; then the next waiting phrase goes.
  std::vector<size_t> sent;
  for (int i = 0; i < 4; ++i) {
    s.answer(s.conversions().back(), 200, audioAnswer());
    sent.push_back(phraseBlocks(s.conversions().back()));
  }
  EXPECT_EQ(sent, (std::vector<size_t>{9 + 13 + 6, 9 + 14 + 6, 9 + 15 + 6, 9 + 15 + 6}))
      << "phrase 2 was dropped, 3 to 5 followed in order";
  EXPECT_EQ(s.conversions().size(), 4u);
  EXPECT_FALSE(s.app.liveVoice().conversionBusy());
}

TEST(SpeechToSpeech, AFailureEmptiesTheQueueAndIsShownOnce) {
  const struct {
    int status;
    const char* body;
    const char* toast;
    bool networkError = false;
  } cases[] = {
      {200, "{}", "Speech-to-Speech failed (200)"},
      {503, "not json", "Speech-to-Speech failed (503)"},
      {400, R"({"error":"ElevenLabs refused the clip"})", "ElevenLabs refused the clip"},
      {200, R"({"error":"no audio came back"})", "no audio came back"},
      {0, "", "Could not reach the studio backend", true},
  };
  for (const auto& c : cases) {
    VoiceStudio s;
    s.startCapture();
    speak(s, 10);
    speak(s, 11);
    ASSERT_EQ(s.app.liveVoice().waitingPhrases(), 1u);
    const size_t toasts = s.toastTexts().size();
    s.send(protocol::HttpResponse{s.conversions()[0].requestId, c.status, c.body, c.networkError});
    EXPECT_EQ(s.toastTexts().back(), c.toast) << c.body;
    EXPECT_EQ(s.toastTexts().size(), toasts + 1) << c.body;
    EXPECT_EQ(s.app.liveVoice().waitingPhrases(), 0u);
    EXPECT_FALSE(s.app.liveVoice().conversionBusy());
    EXPECT_FALSE(s.last<protocol::VoicePlay>()) << c.body;
    speak(s, 12);
    EXPECT_EQ(s.conversions().size(), 2u) << "the capture goes on and the next phrase starts a new run";
  }
}

TEST(SpeechToSpeech, TheSameAccentNoticeIsShownOnceAndAnotherAccentShowsItsOwn) {
  VoiceStudio s;
  s.startCapture();
  const std::string notice = R"(,"accentNotice":"Accent matched to American")";
  speak(s, 10);
  s.answer(s.conversions().back(), 200, audioAnswer(notice));
  EXPECT_EQ(s.toastTexts().back(), "Accent matched to American");
  s.playbackEnds();
  const size_t shown = s.toastTexts().size();
  speak(s, 10);
  ASSERT_EQ(s.conversions().size(), 2u);
  s.answer(s.conversions().back(), 200, audioAnswer(notice));
  EXPECT_EQ(s.toastTexts().size(), shown) << "same accent and gender: not again";
  s.playbackEnds();
  s.send(protocol::SelectRegionalVoice{"rv-ie-f"});
  speak(s, 10);
  ASSERT_EQ(s.conversions().size(), 3u);
  s.answer(s.conversions().back(), 200, audioAnswer(R"(,"accentNotice":"Irish accent")"));
  EXPECT_EQ(s.toastTexts().back(), "Irish accent");
}

TEST(SpeechToSpeech, TheVoiceAccentAndGenderAreTheOnesChosenWhenThePhraseIsSent) {
  VoiceStudio s;
  s.startCapture();
  // The first persona, demo-anchor, speaks male whatever the selected regional voice.
  speak(s, 10);
  Json body = Json::parse(*s.conversions().back().body);
  EXPECT_EQ(body["gender"], "male");
  EXPECT_EQ(body["voiceId"], voice::findPersona("demo-anchor")->elevenVoiceId);
  s.answer(s.conversions().back(), 200, audioAnswer());
  s.playbackEnds();

  // A cloned voice with an ElevenLabs id replaces it, without an accent.
  s.send(protocol::VoiceSampleLoaded{"blob:shell:1", "me.wav", "audio/wav", 48000, 3, true});
  s.send(protocol::RegisterVoiceSample{});
  s.answerRegistration(R"({"voiceId":"v-1","elevenVoiceId":"el-me"})");
  speak(s, 10);
  ASSERT_EQ(s.conversions().size(), 2u);
  body = Json::parse(*s.conversions().back().body);
  EXPECT_EQ(body["voiceId"], "el-me");
  EXPECT_FALSE(body.contains("accentSearch"));
}

TEST(SpeechToSpeech, StopAllAbortsTheRunningConversionAndNothingPlays) {
  VoiceStudio s;
  s.startCapture();
  speak(s, 10);
  const auto request = s.conversions()[0];
  s.send(protocol::ToggleAvatarVoice{});
  auto cancel = s.last<protocol::HttpCancel>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->requestId, request.requestId);
  EXPECT_EQ(s.app.voiceOutput().state().inFlight, 0u);
  s.answer(request, 200, audioAnswer());  // the reply was already on its way
  EXPECT_FALSE(s.last<protocol::VoicePlay>());
}

TEST(SpeechToSpeech, WaitingPhrasesAreNotSentAfterTheAvatarVoiceStops) {
  VoiceStudio s;
  s.startCapture();
  speak(s, 10);
  speak(s, 11);
  ASSERT_EQ(s.app.liveVoice().waitingPhrases(), 1u);
  s.run(s.app.stopAll());
  EXPECT_EQ(s.conversions().size(), 1u) << "nothing spoken before Stop is heard after it";
  EXPECT_FALSE(s.app.liveVoice().conversionBusy());
  EXPECT_EQ(s.app.liveVoice().waitingPhrases(), 0u);
}

// ---- speech synthesis ----

struct Speech {
  int done = 0, starts = 0, ends = 0;
  SpeechResult result;
  void say(VoiceStudio& s, SynthesisRequest request) {
    SpeechCallbacks callbacks;
    callbacks.onPlaybackStart = [this] { ++starts; };
    callbacks.onPlaybackEnd = [this] { ++ends; };
    s.run(s.app.synthesizeSpeech(std::move(request), std::move(callbacks), [this](const SpeechResult& r) {
      ++done;
      result = r;
    }));
  }
};

TEST(SpeechSynthesis, SendsTheFieldsInOrderAndPlaysTheAudioOnTheSharedOutput) {
  VoiceStudio s;
  Speech speech;
  speech.say(s, {"Hello there", "v-1", std::nullopt, true});
  auto request = s.lastRequestTo("/api/translate/speech");
  ASSERT_TRUE(request);
  EXPECT_EQ(*request->body,
            R"({"text":"Hello there","sourceLang":"English","targetLang":"English","skipTranslation":true,"voiceId":"v-1","speak":true})");
  EXPECT_EQ(request->headers.at("Authorization"), "Bearer tok");
  s.answer(*request, 200, audioAnswer());
  EXPECT_EQ(speech.done, 1);
  EXPECT_FALSE(speech.result.dropped || speech.result.error);
  auto play = s.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->volume, 0.76);
  EXPECT_EQ(s.blobs.at(play->blob).contentType, "audio/wav");
  EXPECT_EQ(speech.starts, 1);
  // A refused start counts as the end.
  s.send(protocol::VoicePlayback{VoicePlayer::Shared, play->playId, PlaybackPhase::Refused, "NotAllowedError"});
  EXPECT_EQ(speech.ends, 1);
  s.send(protocol::VoicePlayback{VoicePlayer::Shared, play->playId, PlaybackPhase::Ended, ""});
  EXPECT_EQ(speech.ends, 1) << "the end is told once";
}

TEST(SpeechSynthesis, WithoutSpeakingOrAudio) {
  VoiceStudio s;
  Speech quiet;
  quiet.say(s, {"Hi", std::nullopt, "cart-1", false});
  EXPECT_EQ(Json::parse(*s.requests.back().body)["cartesiaVoiceId"], "cart-1");
  s.answer(s.requests.back(), 200, audioAnswer());
  EXPECT_EQ(quiet.done, 1);
  EXPECT_FALSE(s.last<protocol::VoicePlay>()) << "speak false plays nothing";

  VoiceStudio platform(R"({"elevenlabs":true})", true);
  Speech text;
  text.say(platform, {"Hi", std::nullopt, std::nullopt, true});
  platform.answer(platform.requests.back(), 200, R"({"translatedText":"Hi there"})");
  auto spoken = platform.last<protocol::SpeechSpeak>();
  ASSERT_TRUE(spoken) << "the platform's speech synthesis speaks the text";
  EXPECT_EQ(spoken->text, "Hi there");
  EXPECT_EQ(spoken->lang, "en-US");
  EXPECT_EQ(spoken->rate, 1.02);
  EXPECT_EQ(text.starts, 1);
  platform.send(protocol::VoicePlayback{VoicePlayer::Shared, spoken->playId, PlaybackPhase::Ended, ""});
  EXPECT_EQ(text.ends, 1);

  Speech failed;
  failed.say(platform, {"Hi", std::nullopt, std::nullopt, true});
  platform.answer(platform.requests.back(), 503, "down");
  EXPECT_EQ(failed.result.error, "Translation failed (503)");
}

TEST(SpeechSynthesis, StopAllVoiceDropsAPendingRequestEvenIfItsReplyIsOnItsWay) {
  VoiceStudio s;
  Speech speech;
  speech.say(s, {"Hello", std::nullopt, std::nullopt, true});
  const auto request = s.requests.back();
  const auto generation = s.app.voiceOutput().state().voiceGeneration;
  s.run(s.app.stopAll());
  EXPECT_EQ(s.app.voiceOutput().state().voiceGeneration, generation + 1);
  EXPECT_EQ(s.last<protocol::HttpCancel>()->requestId, request.requestId);
  EXPECT_EQ(speech.done, 1);
  EXPECT_TRUE(speech.result.dropped);
  s.answer(request, 200, audioAnswer());
  EXPECT_FALSE(s.last<protocol::VoicePlay>());
  EXPECT_EQ(speech.done, 1) << "nothing is reported after the stop";
}

// ---- previews ----

TEST(VoicePreview, APersonaPreviewIsFetchedOnceAndASecondClickStopsIt) {
  VoiceStudio s;
  const auto& anchor = *voice::findPersona("demo-anchor");
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
  EXPECT_EQ(s.voice().loadingVoiceKey, "demo-anchor");
  auto request = s.lastRequestTo("/api/voices/preview");
  ASSERT_TRUE(request);
  EXPECT_EQ(Json::parse(*request->body), (Json{{"cartesiaVoiceId", anchor.cartesiaVoiceId},
                                               {"elevenVoiceId", anchor.elevenVoiceId},
                                               {"text", anchor.voiceSampleLine}}));
  s.answer(*request, 200, audioAnswer());
  EXPECT_FALSE(s.voice().loadingVoiceKey);
  EXPECT_EQ(s.voice().playingVoiceKey, "demo-anchor");
  auto play = s.last<protocol::VoicePlay>();
  EXPECT_EQ(play->player, VoicePlayer::Preview);
  EXPECT_TRUE(s.voice().pillPlaying);
  EXPECT_EQ(s.voice().pillText, "Stop Voice");

  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
  EXPECT_FALSE(s.voice().playingVoiceKey);
  EXPECT_TRUE(s.last<protocol::VoiceStopPreview>());

  const size_t requests = s.requests.size();
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
  EXPECT_EQ(s.requests.size(), requests) << "the same preview comes from the cache";
  EXPECT_EQ(s.voice().playingVoiceKey, "demo-anchor");
  EXPECT_EQ(s.last<protocol::VoicePlay>()->blob, play->blob);

  // Another persona stops the first and starts the second.
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-creator"});
  EXPECT_EQ(s.voice().loadingVoiceKey, "demo-creator");
  EXPECT_FALSE(s.voice().playingVoiceKey);
  s.answer(*s.lastRequestTo("/api/voices/preview"), 200, audioAnswer());
  EXPECT_EQ(s.voice().playingVoiceKey, "demo-creator");
  const auto second = s.last<protocol::VoicePlay>();
  s.send(protocol::VoicePlayback{VoicePlayer::Preview, second->playId, PlaybackPhase::Ended, ""});
  EXPECT_FALSE(s.voice().playingVoiceKey);
}

TEST(VoicePreview, FailuresAreToastedAndNotCached) {
  const struct {
    int status;
    const char* body;
    const char* toast;
  } cases[] = {
      {500, "<html>oops</html>", "Voice preview failed (500)"},
      {200, "{}", "Voice preview is currently unavailable right now."},
      {200, R"({"warning":"Voice engine warming up"})", "Voice engine warming up"},
      {401, R"({"error":"Sign in again"})", "Sign in again"},
  };
  for (const auto& c : cases) {
    VoiceStudio s;
    s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
    s.answer(*s.lastRequestTo("/api/voices/preview"), c.status, c.body);
    EXPECT_EQ(s.toastTexts().back(), c.toast) << c.body;
    EXPECT_FALSE(s.voice().playingVoiceKey || s.voice().loadingVoiceKey);
    const size_t requests = s.requests.size();
    s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
    EXPECT_EQ(s.requests.size(), requests + 1) << "asked again: " << c.body;
  }
}

TEST(VoicePreview, WithoutASessionNothingHappensAndALateAnswerDoesNotPlay) {
  FakeShell signedOut;
  signedOut.start();
  signedOut.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
  EXPECT_TRUE(signedOut.requests.empty());

  VoiceStudio s;
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::Persona, "demo-anchor"});
  const auto first = *s.lastRequestTo("/api/voices/preview");
  s.send(protocol::StopVoicePreview{});
  s.answer(first, 200, audioAnswer());
  EXPECT_FALSE(s.last<protocol::VoicePlay>()) << "stopped before it arrived";
  EXPECT_EQ(s.app.voiceOutput().state().previewCache.size(), 1u) << "but kept for the next click";
}

TEST(VoicePreview, TheStagePillPlaysTheLoadedSampleWhileTheClonedVoiceIsInUse) {
  VoiceStudio s;
  s.send(protocol::VoiceSampleLoaded{"blob:shell:4", "my-own-voice-take.wav", "audio/wav", 2048, 1.25, true});
  EXPECT_EQ(s.toastTexts().back(), "Voice sample loaded (1.2s) — click Clone & Activate");
  s.send(protocol::ChooseVoice{protocol::VoiceChoice::Cloned});
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::StagePill, std::nullopt});
  auto play = s.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->blob, "blob:shell:4");
  EXPECT_EQ(s.voice().playingVoiceKey, "custom-voice");
  s.send(protocol::VoicePlayback{VoicePlayer::Preview, play->playId, PlaybackPhase::Error, ""});
  EXPECT_EQ(s.toastTexts().back(), "Could not play uploaded voice clip");

  s.send(protocol::ChooseVoice{protocol::VoiceChoice::Avatar});
  s.send(protocol::PlayVoicePreview{protocol::PreviewSource::StagePill, std::nullopt});
  EXPECT_EQ(s.voice().loadingVoiceKey, "demo-anchor") << "otherwise the active persona's preview";
}

// ---- the output device ----

TEST(VoiceRouting, ChoosingADeviceRoutesTheSharedOutputAndAGoneDeviceFallsBack) {
  VoiceStudio s;
  s.send(protocol::MediaDevicesListed{false, {{"default", "audiooutput", "Default", "g"},
                                             {"cable", "audiooutput", "VB-Cable", "g"}}});
  s.send(protocol::SelectDevice{protocol::DeviceRole::Output, "cable"});
  EXPECT_EQ(s.last<protocol::VoiceRoute>()->deviceId, "cable");
  EXPECT_EQ(Json(s.app.viewModel())["selectedOutputId"], "cable");
  const struct {
    protocol::RouteOutcome outcome;
    const char* toast;
  } cases[] = {
      {protocol::RouteOutcome::Routed, "Voice output routed to: VB-Cable"},
      {protocol::RouteOutcome::Unsupported, "Your browser blocked custom speaker routing (use Chrome/Edge)."},
      {protocol::RouteOutcome::Refused, "Your browser blocked custom speaker routing (use Chrome/Edge)."},
  };
  for (const auto& c : cases) {
    s.send(protocol::VoiceOutputRouted{"cable", c.outcome});
    EXPECT_EQ(s.toastTexts().back(), c.toast);
  }
  s.send(protocol::SelectDevice{protocol::DeviceRole::Output, ""});
  s.send(protocol::VoiceOutputRouted{"", protocol::RouteOutcome::Routed});
  EXPECT_EQ(s.toastTexts().back(), "Voice output routed to: Default Speakers");

  // Unplugged: the next device list no longer has it, and the voice goes to the default.
  s.send(protocol::SelectDevice{protocol::DeviceRole::Output, "cable"});
  s.send(protocol::MediaDevicesListed{false, {{"default", "audiooutput", "Default", "g"}}});
  EXPECT_EQ(s.last<protocol::VoiceRoute>()->deviceId, "");
  EXPECT_EQ(s.app.voiceOutput().state().outputDeviceId, "");
  EXPECT_EQ(s.toastTexts().back(), "That output device is no longer connected. Avatar voice plays on Default Speakers.");
  // Or refused as missing when chosen.
  s.send(protocol::SelectDevice{protocol::DeviceRole::Output, "gone"});
  s.send(protocol::VoiceOutputRouted{"gone", protocol::RouteOutcome::Missing});
  EXPECT_EQ(s.app.voiceOutput().state().outputDeviceId, "");
  EXPECT_EQ(s.last<protocol::VoiceRoute>()->deviceId, "");
}

TEST(VoiceRouting, GoLiveUnlocksTheSharedOutputWithTheSilentClip) {
  VoiceStudio s;
  s.send(protocol::StartLive{});
  EXPECT_EQ(s.last<protocol::VoiceUnlock>()->silentClip,
            "data:audio/wav;base64,UklGRigAAABXQVZFZm10IBIAAAABAAEARKwAAIhYAQACABAAAABkYXRhAgAAAAEA");
}

// ---- the custom voice sample ----

TEST(VoiceSample, RegistrationClonesAndTurnsTheClonedVoiceOn) {
  const struct {
    int status;
    const char* body;
    const char* toast;
    bool cloned;
  } cases[] = {
      {200, R"({"voiceId":"v-9","cartesiaVoiceId":"c-9"})", "Custom human voice cloned and selected in the Voice menu below!", true},
      {200, R"({"voiceId":"v-9"})", "Custom voice saved on server (v-9)", true},
      {413, "nope", "VPS voice registration failed (413).", false},
      {400, R"({"error":"The clip is not audio"})", "The clip is not audio", false},
  };
  for (const auto& c : cases) {
    VoiceStudio s;
    s.send(protocol::VoiceSampleLoaded{"blob:shell:2", "take.m4a", "", 30720, 12.34, true});
    s.send(protocol::RegisterVoiceSample{});
    auto upload = s.last<protocol::VoiceSampleUpload>();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->url, "http://127.0.0.1:8787/api/voices/register");
    EXPECT_EQ(upload->headers.at("Authorization"), "Bearer tok");
    EXPECT_EQ(upload->mimeType, "audio/wav") << "a file without a type is sent as WAV";
    EXPECT_EQ(upload->blob, "blob:shell:2");
    EXPECT_TRUE(s.voice().syncingVoice);
    EXPECT_EQ(s.voice().cloneButton, "Cloning…");
    s.send(protocol::HttpResponse{upload->requestId, c.status, c.body, false});
    EXPECT_FALSE(s.voice().syncingVoice);
    EXPECT_EQ(s.toastTexts().back(), c.toast);
    EXPECT_EQ(s.voice().useClonedVoice, c.cloned) << c.body;
    EXPECT_EQ(s.voice().choices[1].text, std::string("Cloned Voice: take.m4a") + (c.cloned ? " (Ready)" : " (Sync needed)"));
  }
  VoiceStudio offline;
  offline.send(protocol::VoiceSampleLoaded{"blob:shell:2", "take.m4a", "audio/mp4", 1, 0, true});
  offline.send(protocol::RegisterVoiceSample{});
  offline.send(protocol::HttpResponse{offline.last<protocol::VoiceSampleUpload>()->requestId, 0, "", true});
  EXPECT_EQ(offline.toastTexts().back(), "Voice upload failed");
}

TEST(VoiceSample, ASecondClipReplacesTheFirstAndClearingTurnsTheClonedVoiceOff) {
  VoiceStudio s;
  s.send(protocol::VoiceSampleLoaded{"blob:shell:1", "first.wav", "audio/wav", 1, 0, true});
  s.send(protocol::ChooseVoice{protocol::VoiceChoice::Cloned});
  EXPECT_EQ(s.toastTexts().back(), "Click \"Sync & Clone Voice\" in the Voice tab to activate your cloned voice live.");
  EXPECT_EQ(s.app.layout().state().activeTab, InspectorTab::Voice);
  s.send(protocol::VoiceSampleLoaded{"blob:shell:2", "second.wav", "audio/wav", 1, 0, true});
  EXPECT_EQ(s.last<protocol::BlobRelease>()->blob, "blob:shell:1");
  EXPECT_TRUE(s.voice().useClonedVoice) << "the choice stays";
  EXPECT_EQ(s.toastTexts().back(), "Voice sample loaded (0.0s) — click Clone & Activate");
  s.send(protocol::ClearVoiceSample{});
  EXPECT_EQ(s.last<protocol::BlobRelease>()->blob, "blob:shell:2");
  EXPECT_FALSE(s.voice().useClonedVoice);
  EXPECT_FALSE(s.voice().sample);
}

// An empty file or one that is no audio is refused as it is chosen, and the sample there was stays.
TEST(VoiceSample, AClipThatIsEmptyOrNoAudioIsRefusedAndTheSampleThereStays) {
  const struct {
    int sizeBytes;
    bool playable;
    const char* toast;
  } cases[] = {
      {0, false, "Could not load take.wav: the file is empty. Choose a WAV, MP3 or M4A recording of your voice."},
      {0, true, "Could not load take.wav: the file is empty. Choose a WAV, MP3 or M4A recording of your voice."},
      {4096, false,
       "Could not load take.wav: it is not audio the studio can play. Choose a WAV, MP3 or M4A recording of your voice."},
  };
  for (const auto& c : cases) {
    VoiceStudio s;
    s.send(protocol::VoiceSampleLoaded{"blob:shell:1", "kept.wav", "audio/wav", 30720, 3.5, true});
    s.send(protocol::RegisterVoiceSample{});
    s.answerRegistration(R"({"voiceId":"v-1"})");
    s.send(protocol::VoiceSampleLoaded{"blob:shell:2", "take.wav", "audio/wav", c.sizeBytes, 0, c.playable});
    EXPECT_EQ(s.toastTexts().back(), c.toast);
    EXPECT_EQ(s.app.toasts().back().tone, ToastTone::Error);
    EXPECT_EQ(s.last<protocol::BlobRelease>()->blob, "blob:shell:2") << "the refused clip is let go";
    const auto voice = s.voice();
    ASSERT_TRUE(voice.sample);
    EXPECT_EQ(voice.sample->name, "kept.wav");
    EXPECT_TRUE(voice.sample->registered);
    EXPECT_TRUE(voice.useClonedVoice) << "the cloned voice in use stays in use";
  }

  // Without a sample before, none is loaded, so nothing can be sent to be cloned.
  VoiceStudio fresh;
  fresh.send(protocol::VoiceSampleLoaded{"blob:shell:1", "empty.wav", "audio/wav", 0, 0, false});
  EXPECT_FALSE(fresh.voice().sample);
  fresh.send(protocol::RegisterVoiceSample{});
  EXPECT_FALSE(fresh.last<protocol::VoiceSampleUpload>());
}

// ---- the voice controls' texts ----

TEST(VoiceTexts, BadgePillChoicesAndSampleLines) {
  const struct {
    const char* providers;
    bool sample;
    const char* badge;
  } badges[] = {
      {"{}", false, "Voice Setup"},
      {R"({"cartesia":true})", false, "Cartesia HD"},
      {R"({"cartesia":true,"elevenlabs":true})", false, "ElevenLabs Direct"},
      {R"({"elevenlabs":true})", true, "Custom Voice"},
  };
  for (const auto& c : badges) {
    VoiceStudio s(c.providers);
    if (c.sample) s.send(protocol::VoiceSampleLoaded{"blob:shell:1", "a.wav", "audio/wav", 1, 0, true});
    EXPECT_EQ(s.voice().badge, c.badge) << c.providers;
  }

  VoiceStudio s;
  auto v = s.voice();
  EXPECT_EQ(v.pillText, "Play · " + v.activeVoiceLabel);
  ASSERT_EQ(v.choices.size(), 2u) << "no sample: avatar and upload-new only";
  EXPECT_EQ(v.choices[0].text, "Avatar Voice: " + v.activeVoiceLabel);
  EXPECT_EQ(v.choices[1].text, "+ Upload / Clone Custom Voice…");
  EXPECT_EQ(v.sampleTitle, "Upload your own voice sample");
  EXPECT_EQ(v.sampleDetail, "WAV, MP3, or M4A (10–30s clean speech)");
  EXPECT_EQ(v.cardHeading, "Uploaded Avatar Voice");
  EXPECT_EQ(v.uploadButton, "Upload " + v.cardGender + " Voice");

  s.send(protocol::VoiceSampleLoaded{"blob:shell:1", "a-very-long-voice-sample-name.wav", "audio/wav", 30720, 12.34, true});
  v = s.voice();
  EXPECT_EQ(v.pillText, "Play · a-very-long-");
  EXPECT_EQ(v.sampleDetail, "12.3s · 30 KB");
  EXPECT_EQ(v.sampleNote, "a-very-long-voice-samp");
  EXPECT_EQ(v.uploadButton, "Custom " + v.cardGender + " Voice");
  s.send(protocol::RegisterVoiceSample{});
  s.answerRegistration(R"({"voiceId":"v","elevenVoiceId":"e"})");
  EXPECT_EQ(s.voice().sampleDetail, "12.3s · 30 KB · Cloned Live");
  EXPECT_EQ(s.voice().choice, protocol::VoiceChoice::Cloned);
}

}  // namespace
}  // namespace brivana
