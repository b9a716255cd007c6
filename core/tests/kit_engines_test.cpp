// The engines on vendor kits (Decart, Simli): the backend credential before their connect and
// every message of it, Decart's model table and telemetry, and the avatar's speech: the live
// voice's clips handed to Simli and turned into 16 kHz mono PCM16.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engines/decart_engine.h"
#include "engines/simli_engine.h"
#include "fake_shell.h"
#include "live_studio.h"
#include "runtime/blob_table.h"

namespace brivana {
namespace {

using protocol::EngineName;
using protocol::TelemetryState;
using testing::FakeShell;

// A studio signed in to the backend (token "tok") with these provider flags, optionally with
// stored settings.
struct SignedIn : FakeShell {
  explicit SignedIn(const char* providers, const char* settings = nullptr)
      : FakeShell(settings ? Storage{{"brivana.settings.v1", settings}} : Storage{}) {
    start();
    send(protocol::SignIn{"", "ada@example.com", "correct horse", false});
    if (requests.empty()) throw std::logic_error("no sign-in request");
    send(protocol::HttpResponse{requests.back().requestId, 200,
                                std::string(R"({"token":"tok","email":"ada@example.com","providers":)") + providers + "}",
                                false});
    requests.clear();
  }
  void goLive() {
    send(protocol::StartLive{});
    answerPending("providerRefresh");
    send(protocol::MediaCaptured{last<protocol::MediaCapture>()->requestId, protocol::MediaStreamInfo{"cam", 1, 1}});
    // The live voice starts with the microphone: its recogniser listens from here.
    if (auto start = last<protocol::RecognizerStart>()) {
      recognition = start->recognition;
      send(protocol::RecognizerStarted{recognition, protocol::RecognizerStartOutcome::Started});
    }
  }
  int generation() const { return app.liveSession().generation(); }
  const protocol::LiveTelemetry& telemetry() const { return app.liveSession().state().telemetry; }
  bool stopped(size_t from) const {
    const auto types = typesSince(from);
    return std::find(types.begin(), types.end(), "engineDisconnect") != types.end();
  }
  int recognition = -1;
};

// ---- the credential step ----

struct CredentialCase {
  const char* name;
  int status;
  const char* body;
  const char* credential;  // the connect's, or none when the start fails
  const char* toast;
};

TEST(DecartCredential, TheBackendAnswerBecomesTheKeyOrTheMessage) {
  const CredentialCase cases[] = {
      {"apiKey", 200, R"({"apiKey":"dk-1","token":"other"})", "dk-1", "Brivana Cloud HD Live connected"},
      {"token alone", 200, R"({"token":"tk-2"})", "tk-2", "Brivana Cloud HD Live connected"},
      {"neither", 200, R"({"key":"x"})", nullptr, "VPS token response did not include an apiKey or token."},
      {"not JSON", 200, "<html>ok</html>", nullptr, "VPS token response did not include an apiKey or token."},
      {"empty error body", 500, "", nullptr, "VPS token proxy returned 500"},
      {"backend error", 502, R"({"error":"Decart is not configured on this server."})", nullptr,
       "VPS token proxy returned 502: Decart is not configured on this server."},
      {"text error", 503, "upstream down", nullptr, "VPS token proxy returned 503: upstream down"},
      {"no answer", 0, "", nullptr, "Failed to connect to live cloud video."},
  };
  for (const auto& c : cases) {
    SignedIn s(R"({"decart":true})");
    s.goLive();
    auto request = s.pendingEngineCredential();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "http://127.0.0.1:8787/api/decart/token");
    ASSERT_TRUE(request->body) << c.name;
    EXPECT_EQ(Json::parse(*request->body), Json::parse(R"({"model":"lucy-2.6"})")) << "the model being connected";
    EXPECT_EQ(request->headers.at("Content-Type"), "application/json");
    EXPECT_EQ(request->headers.at("Authorization"), "Bearer tok");
    EXPECT_FALSE(s.last<protocol::EngineConnect>()) << "the kit waits for the credential: " << c.name;
    const size_t mark = s.log.size();
    s.answerEngineCredential(c.status, c.body);
    auto connect = s.last<protocol::EngineConnect>();
    if (c.credential) {
      ASSERT_TRUE(connect) << c.name;
      EXPECT_EQ(connect->options["apiKey"], c.credential) << c.name;
      s.send(protocol::EngineConnectResult{EngineName::Decart, connect->generation, true, "", nullptr});
    } else {
      EXPECT_FALSE(connect) << c.name;
      EXPECT_TRUE(s.stopped(mark)) << "a failed start runs stop-all: " << c.name;
      EXPECT_EQ(s.telemetry().state, TelemetryState::Error) << c.name;
    }
    EXPECT_EQ(s.toastTexts().back(), c.toast) << c.name;
  }
}

TEST(DecartCredential, SignedOutAsksWithoutAHeaderAndNoBackendMeansAKeyOfOnesOwn) {
  testing::Session signedOut(R"({"decart":true})");
  signedOut.pressGoLive();
  signedOut.send(protocol::MediaCaptured{signedOut.last<protocol::MediaCapture>()->requestId,
                                         protocol::MediaStreamInfo{"cam", 1, 1}});
  auto request = signedOut.pendingEngineCredential();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->headers.count("Authorization"), 0u);

  // Without a backend address the key given is used, trimmed; none is a message of its own.
  EXPECT_EQ(std::get<std::string>(engines::decartTokenRequest("r:1", "  my-key \n", true, "//", "tok", "lucy-2.6")), "my-key");
  EXPECT_EQ(std::get<std::string>(engines::decartTokenRequest("r:1", "my-key", false, "http://b/", "tok", "lucy-2.6")), "my-key");
  // No backend address, so no session either: the flags as a backend once gave them.
  FakeShell noBackend(FakeShell::Storage{{"brivana.settings.v1", R"({"vpsUrl":""})"}});
  noBackend.start();
  noBackend.run(noBackend.app.deliverProviders(providerFlagsFromJson(Json::parse(R"({"decart":true})"))));
  noBackend.send(protocol::StartLive{});
  noBackend.send(protocol::MediaCaptured{noBackend.last<protocol::MediaCapture>()->requestId,
                                         protocol::MediaStreamInfo{"cam", 1, 1}});
  EXPECT_FALSE(noBackend.pendingEngineCredential());
  EXPECT_FALSE(noBackend.last<protocol::EngineConnect>());
  EXPECT_EQ(noBackend.toastTexts().back(), engines::kDecartMissingKey);
  EXPECT_EQ(noBackend.app.liveSession().state().telemetry.state, TelemetryState::Error);
  auto viaBackend = engines::decartTokenRequest("r:1", "", true, "http://b//", std::nullopt, "lucy-2.6");
  EXPECT_EQ(std::get<protocol::HttpRequest>(viaBackend).url, "http://b/api/decart/token");
}

TEST(KitCredential, AnAnswerAfterStopIsDropped) {
  for (const char* flags : {R"({"decart":true})", R"({"simli":true})"}) {
    SignedIn s(flags);
    s.goLive();
    ASSERT_TRUE(s.pendingEngineCredential()) << flags;
    s.send(protocol::ToggleLive{});  // stop while the backend is asked
    s.answerEngineCredential();
    EXPECT_FALSE(s.last<protocol::EngineConnect>()) << flags;
    EXPECT_EQ(s.telemetry().state, TelemetryState::Idle) << flags;
  }
}

TEST(SimliToken, TheSessionTokenAndIceServersOrTheMessage) {
  const struct {
    const char* name;
    int status;
    const char* body;
    Json iceServers;  // of the connect, when it happens
    const char* toast;
  } cases[] = {
      {"with ICE servers", 200, R"({"sessionToken":"st","iceServers":[{"urls":"stun:s.example"}]})",
       Json::parse(R"([{"urls":"stun:s.example"}])"), "Simli 30fps Live Avatar connected — speak or translate live!"},
      {"without ICE servers", 200, R"({"sessionToken":"st"})", nullptr,
       "Simli 30fps Live Avatar connected — speak or translate live!"},
      {"refused with error", 401, R"({"error":"Sign in to your Brivana account first."})", nullptr,
       "Sign in to your Brivana account first."},
      {"refused without", 500, "oops", nullptr, "Failed to authorize Simli 30fps session (500)"},
      {"no token", 200, R"({"iceServers":[]})", nullptr, "Failed to authorize Simli 30fps session (200)"},
      {"no answer", 0, "", nullptr, "Simli connection failed."},
  };
  for (const auto& c : cases) {
    SignedIn s(R"({"simli":true})");
    s.goLive();
    auto request = s.pendingEngineCredential();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->url, "http://127.0.0.1:8787/api/simli/token");
    EXPECT_EQ(request->body, "{}");
    EXPECT_EQ(request->headers.at("Content-Type"), "application/json");
    EXPECT_EQ(request->headers.at("Authorization"), "Bearer tok");
    const size_t mark = s.log.size();
    s.answerEngineCredential(c.status, c.body);
    auto connect = s.last<protocol::EngineConnect>();
    const bool ok = c.status == 200 && std::string(c.body).find("sessionToken") != std::string::npos;
    if (ok) {
      ASSERT_TRUE(connect) << c.name;
      EXPECT_EQ(connect->options["sessionToken"], "st");
      EXPECT_EQ(connect->options["iceServers"], c.iceServers) << c.name;
      EXPECT_EQ(connect->options["listenToMic"], true) << "the avatar voice was off at the press";
      s.send(protocol::EngineConnectResult{EngineName::Simli, connect->generation, true, "", nullptr});
    } else {
      EXPECT_FALSE(connect) << c.name;
      EXPECT_TRUE(s.stopped(mark)) << c.name;
      EXPECT_EQ(s.telemetry().state, TelemetryState::Error) << c.name;
    }
    EXPECT_EQ(s.toastTexts().back(), c.toast) << c.name;
  }
  // Signed out, the backend still hears "Bearer " and answers for itself.
  testing::Session signedOut(R"({"simli":true})");
  signedOut.pressGoLive();
  signedOut.send(protocol::MediaCaptured{signedOut.last<protocol::MediaCapture>()->requestId, std::nullopt});
  EXPECT_EQ(signedOut.pendingEngineCredential()->headers.at("Authorization"), "Bearer ");
}

// ---- Decart: the model table, the initial state, telemetry ----

TEST(DecartModels, TheStudioTableGivesTheKitItsModelDefinition) {
  const struct {
    const char* settings;
    Json model;  // none: the start fails
    const char* toast;
  } cases[] = {
      {nullptr, {{"name", "lucy-2.6"}, {"urlPath", "/v1/stream"}, {"fps", 30}, {"width", 1280}, {"height", 720}}, nullptr},
      {R"({"decartModel":"lucy-restyle-2"})",
       {{"name", "lucy-restyle-2"}, {"urlPath", "/v1/stream"}, {"fps", 30}, {"width", 1280}, {"height", 704}}, nullptr},
      {R"({"decartModel":"lucy-vton-3.6"})",
       {{"name", "lucy-vton-3.6"}, {"urlPath", "/v1/stream"}, {"fps", 30}, {"width", 1280}, {"height", 720}}, nullptr},
      {R"({"decartModel":"mirage-v1"})", nullptr, "Model mirage-v1 not found"},
  };
  for (const auto& c : cases) {
    SignedIn s(R"({"decart":true})", c.settings);
    s.goLive();
    s.answerEngineCredential();
    auto connect = s.last<protocol::EngineConnect>();
    if (c.toast) {
      EXPECT_FALSE(connect);
      EXPECT_EQ(s.toastTexts().back(), c.toast);
      EXPECT_EQ(s.telemetry().state, TelemetryState::Error);
      continue;
    }
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->options["model"], c.model);
    EXPECT_EQ(connect->options.count("vpsUrl"), 0u) << "the kit is given the credential, not the backend";
  }
}

TEST(DecartConnect, ABlankPromptIsLeftOutOfTheInitialState) {
  engines::EngineConnectOptions options;
  options.apiKey = "k";
  options.modelId = "lucy-2.6";
  options.avatarImage = "blob:core:3";
  options.prompt = "   ";
  Json sent = engines::connectOptionsFor(EngineName::Decart, options);
  EXPECT_TRUE(sent["prompt"].is_null());
  EXPECT_EQ(sent["avatarImage"], "blob:core:3");
  options.prompt = "  neon city  ";
  options.enhancePrompt = false;
  sent = engines::connectOptionsFor(EngineName::Decart, options);
  EXPECT_EQ(sent["prompt"], (Json{{"text", "neon city"}, {"enhance", false}}));
}

TEST(DecartTelemetry, KitStatisticsBecomeTheFigures) {
  const struct {
    std::optional<double> fps, rtt;
    double shownFps, shownLatency;
  } cases[] = {
      {24.4, 0.0876, 24, 88},
      {0, std::nullopt, 30, 40},   // no rate: the model's; no round trip: 40 ms
      {std::nullopt, 0.005, 30, 12},  // at least 12 ms
  };
  for (const auto& c : cases) {
    testing::Session s(R"({"decart":true})");
    s.goLiveWith(EngineName::Decart);
    s.send(protocol::EngineStatus{EngineName::Decart, s.generation(), "connecting"});
    s.send(protocol::EngineStats{EngineName::Decart, s.generation(), c.fps, c.rtt});
    const auto& t = s.app.liveSession().state().telemetry;
    EXPECT_EQ(t.fps, c.shownFps);
    EXPECT_EQ(t.latencyMs, c.shownLatency);
    EXPECT_EQ(t.state, TelemetryState::Live);
    EXPECT_EQ(t.resolution, "1280x720") << "no resolution is given";
  }
  // Simli computes no telemetry of its own.
  testing::Session simli(R"({"simli":true})");
  simli.goLiveWith(EngineName::Simli);
  simli.send(protocol::EngineStats{EngineName::Simli, simli.generation(), 12.0, 0.5});
  EXPECT_EQ(simli.app.liveSession().state().telemetry.fps, 30);
}

// ---- the avatar's PCM ----

std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  return out;
}

TEST(AvatarPcm, StereoAt48kHzBecomesOneChannelAt16kHz) {
  // Left and right differ; the ramp shows which source frames each output frame is made of.
  std::vector<float> stereo;
  for (int i = 0; i < 12; ++i) {
    stereo.push_back(0.02f * i);
    stereo.push_back(0.0f);
  }
  const auto pcm = samplesOf(engines::clipToPcm16(stereo, 2, 48000));
  // Frames 3k..3k+2 mixed (0.01 i) and averaged: 0.01 × (3k + 1).
  EXPECT_EQ(pcm, (std::vector<std::int16_t>{328, 1311, 2294, 3277}));
}

TEST(AvatarPcm, ClampsAndRoundsEachSampleAndWritesLittleEndian) {
  const std::vector<float> mono = {-1.0f, -1.5f, 1.0f, 2.0f, 0.5f, -0.5f, 0.0f, NAN};
  const auto bytes = engines::clipToPcm16(mono, 1, 16000);
  EXPECT_EQ(samplesOf(bytes), (std::vector<std::int16_t>{-32768, -32768, 32767, 32767, 16384, -16384, 0, 0}));
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x80);
}

TEST(AvatarPcm, LengthFollowsTheDuration) {
  const struct {
    size_t frames;
    int channels;
    double rate;
    size_t samples;
  } cases[] = {
      {44100, 2, 44100, 16000},  // one second of 44.1 kHz stereo: 32000 bytes
      {1, 1, 48000, 1},          // a third of a 16 kHz frame still gives one
      {0, 1, 48000, 1},          // never empty
      {100, 1, 8000, 200},       // upsampled
  };
  for (const auto& c : cases) {
    std::vector<float> clip(c.frames * c.channels, 0.25f);
    const auto pcm = engines::clipToPcm16(clip, c.channels, c.rate);
    EXPECT_EQ(pcm.size(), 2 * c.samples) << c.frames << " at " << c.rate;
    if (c.frames > 0) {
      EXPECT_EQ(samplesOf(pcm).back(), 8192) << "a constant stays constant";
    }
  }
}

// ---- the live voice's speech handed to the avatar ----

std::vector<std::uint8_t> floatBytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

const std::string kSpeechAnswer = R"({"audioBase64":")" + encodeBase64(std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 1, 2}) +
                                  R"(","audioMimeType":"audio/wav"})";

struct LiveWithVoice : SignedIn {
  explicit LiveWithVoice(const char* providers, EngineName engine) : SignedIn(providers) {
    goLive();
    answerEngineCredential();
    send(protocol::EngineConnectResult{engine, generation(), true, "", nullptr});
    send(protocol::EngineRemoteStream{engine, generation(), protocol::MediaStreamInfo{"out", 1, 1}});
  }
  // The recogniser hears a sentence and the backend answers with its speech.
  void sayAndSynthesise(const std::string& text) {
    send(protocol::RecognizerResult{recognition, {{text, true}}});
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (!it->url.ends_with("/api/translate/speech")) continue;
      send(protocol::HttpResponse{it->requestId, 200, kSpeechAnswer, false});
      return;
    }
    FAIL() << "no speech request";
  }
};

TEST(AvatarSpeech, RecognisedSpeechIsHandedToSimliAsPcm) {
  LiveWithVoice s(R"({"simli":true})", EngineName::Simli);
  ASSERT_GE(s.recognition, 0) << "the live voice recognises speech without the elevenlabs flag";
  s.sayAndSynthesise("hello there");
  auto speak = s.last<protocol::EngineSpeakAudio>();
  ASSERT_TRUE(speak);
  EXPECT_EQ(speak->engine, EngineName::Simli);
  EXPECT_EQ(s.blobs.at(speak->audio).contentType, "audio/wav");
  EXPECT_FALSE(s.last<protocol::VoicePlay>()) << "not played on the shared output";
  EXPECT_FALSE(s.last<protocol::RecognizerStop>()) << "the recogniser keeps listening while the avatar speaks";

  // Decoded by the shell: 0.375 s of 48 kHz stereo at 0.5 → 6000 samples, 12000 bytes.
  std::vector<float> decoded(18000 * 2, 0.5f);
  s.sendBytes(protocol::EngineAudioDecoded{EngineName::Simli, s.generation(), speak->call, true, "", 48000, 2},
              floatBytes(decoded));
  auto send = s.last<protocol::EngineSendAudio>();
  ASSERT_TRUE(send);
  EXPECT_EQ(send->chunkBytes, 6000);
  const auto& pcm = s.blobs.at(send->pcm);
  EXPECT_EQ(pcm.bytes.size(), 12000u);
  EXPECT_EQ(samplesOf(pcm.bytes)[100], 16384);

  s.send(protocol::EngineAudioSpoken{EngineName::Simli, s.generation(), speak->call, true, ""});
  EXPECT_EQ(s.blobs.count(speak->audio), 0u) << "both blobs released once spoken";
  EXPECT_EQ(s.blobs.count(send->pcm), 0u);
}

TEST(AvatarSpeech, RefusedSpeechPlaysOnTheDefaultOutput) {
  const struct {
    const char* name;
    bool decodeFails;
  } cases[] = {{"decoding failed", true}, {"sending failed", false}};
  for (const auto& c : cases) {
    LiveWithVoice s(R"({"simli":true})", EngineName::Simli);
    s.sayAndSynthesise("hello there");
    auto speak = *s.last<protocol::EngineSpeakAudio>();
    if (c.decodeFails) {
      s.send(protocol::EngineAudioDecoded{EngineName::Simli, s.generation(), speak.call, false, "EncodingError", 0, 0});
    } else {
      s.sendBytes(protocol::EngineAudioDecoded{EngineName::Simli, s.generation(), speak.call, true, "", 16000, 1},
                  floatBytes({0.1f, 0.2f}));
      s.send(protocol::EngineAudioSpoken{EngineName::Simli, s.generation(), speak.call, false, "not live"});
    }
    auto play = s.last<protocol::VoicePlay>();
    ASSERT_TRUE(play) << c.name;
    EXPECT_EQ(play->player, protocol::VoicePlayer::Preview) << "the default output: " << c.name;
    EXPECT_EQ(play->blob, speak.audio) << c.name;
    EXPECT_EQ(s.blobs.count(speak.audio), 1u) << "kept while it plays: " << c.name;
    EXPECT_TRUE(s.toastTexts().empty() || s.toastTexts().back() == "Simli 30fps Live Avatar connected — speak or translate live!")
        << "no error shown: " << c.name;
  }
}

TEST(AvatarSpeech, OtherEnginesLeaveTheSpeechOnTheSharedOutput) {
  LiveWithVoice s(R"({"decart":true})", EngineName::Decart);
  s.sayAndSynthesise("hello there");
  EXPECT_FALSE(s.last<protocol::EngineSpeakAudio>());
  auto play = s.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  EXPECT_EQ(play->player, protocol::VoicePlayer::Shared);

  // After Simli stops, speech plays on the shared output again.
  LiveWithVoice simli(R"({"simli":true})", EngineName::Simli);
  simli.send(protocol::EngineStatus{EngineName::Simli, simli.generation(), "idle"});
  simli.sayAndSynthesise("hello again");
  EXPECT_FALSE(simli.last<protocol::EngineSpeakAudio>());
  ASSERT_TRUE(simli.last<protocol::VoicePlay>());
  EXPECT_EQ(simli.last<protocol::VoicePlay>()->player, protocol::VoicePlayer::Shared);
}

TEST(AvatarSpeech, StopReleasesSpeechInFlightAndDropsLateAnswers) {
  LiveWithVoice s(R"({"simli":true})", EngineName::Simli);
  s.sayAndSynthesise("hello there");
  auto speak = *s.last<protocol::EngineSpeakAudio>();
  const int generation = s.generation();
  s.send(protocol::ToggleLive{});
  EXPECT_EQ(s.blobs.count(speak.audio), 0u);
  s.sendBytes(protocol::EngineAudioDecoded{EngineName::Simli, generation, speak.call, true, "", 16000, 1},
              floatBytes({0.1f}));
  EXPECT_FALSE(s.last<protocol::EngineSendAudio>());
}

}  // namespace
}  // namespace brivana
