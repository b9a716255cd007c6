#include <gtest/gtest.h>

#include "fake_shell.h"
#include "runtime/blob_table.h"

namespace brivana {
namespace {

using protocol::RecognizedSpeech;
using protocol::RecognizerStartOutcome;
using testing::FakeShell;

// A signed-in studio without a voice-changing provider: the avatar voice recognises and re-speaks.
struct Listening : FakeShell {
  explicit Listening(RecognizerStartOutcome outcome = RecognizerStartOutcome::Started) {
    start();
    send(protocol::SignIn{"", "ada@example.com", "correct horse", false});
    send(protocol::HttpResponse{requests.back().requestId, 200,
                                R"({"token":"tok","email":"ada@example.com","providers":{}})", false});
    requests.clear();
    send(protocol::ToggleAvatarVoice{});
    if (auto start = last<protocol::RecognizerStart>()) {
      recognition = start->recognition;
      send(protocol::RecognizerStarted{recognition, outcome});
    }
  }
  int recognition = -1;

  void heard(std::vector<RecognizedSpeech> results) { send(protocol::RecognizerResult{recognition, std::move(results)}); }
  void finalText(const std::string& text) { heard({{text, true}}); }
  void interim(const std::string& text) { heard({{text, false}}); }
  // The texts sent to be spoken, in order.
  std::vector<std::string> spoken() const {
    std::vector<std::string> texts;
    for (const auto& r : requests)
      if (r.url.ends_with("/api/translate/speech")) texts.push_back(Json::parse(*r.body)["text"]);
    return texts;
  }
  bool active() const { return app.voice().translationActive; }
  size_t starts() const { return all<protocol::RecognizerStart>().size(); }
};

TEST(LiveSpeechRecognizer, TheAvatarVoiceStartsAsTheRecogniserAnswers) {
  const struct {
    RecognizerStartOutcome outcome;
    bool active;
    const char* toast;  // the toast it ends with; the label follows "Avatar Voice live: "
  } cases[] = {
      {RecognizerStartOutcome::Started, true, "Avatar Voice live: "},
      {RecognizerStartOutcome::Refused, false, nullptr},
      {RecognizerStartOutcome::Unavailable, false,
       "Live mic speech recognition is unavailable in this browser—use the phrase box to test translation."},
  };
  for (const auto& c : cases) {
    Listening s(c.outcome);
    const auto start = s.last<protocol::RecognizerStart>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->language, "en-US");
    EXPECT_EQ(s.active(), c.active) << protocol::toString(c.outcome);
    const auto toasts = s.toastTexts();
    const bool voiceToast = !toasts.empty() && (toasts.back().starts_with("Avatar Voice live: ") ||
                                                toasts.back().starts_with("Live mic speech"));
    if (!c.toast) {
      EXPECT_FALSE(voiceToast) << toasts.back();
    } else if (c.active) {
      ASSERT_TRUE(voiceToast);
      EXPECT_TRUE(toasts.back().starts_with(c.toast)) << toasts.back();
      EXPECT_GT(toasts.back().size(), std::string(c.toast).size()) << "followed by the voice's label";
    } else {
      EXPECT_EQ(toasts.back(), c.toast);
    }
  }
}

TEST(LiveSpeechRecognizer, TheSameSentenceWithinTwoAndAHalfSecondsIsSpokenOnce) {
  Listening s;
  s.finalText("  Hello there ");
  s.now += 1000;
  s.finalText("hello THERE");  // the same words, another case
  s.finalText("   ");           // nothing to say
  s.now += 1600;                // 2600 ms after the first
  s.finalText("Hello there");
  EXPECT_EQ(s.spoken(), (std::vector<std::string>{"Hello there", "Hello there"}));
}

// Each failed phrase says why; one that never reached the backend says so, and listening goes on.
TEST(LiveSpeechRecognizer, AFailedPhraseSaysWhyAndTheVoiceStaysOn) {
  const struct {
    int status;
    const char* body;
    bool networkError;
    const char* toast;
  } cases[] = {
      {0, "", true, "Could not reach the studio backend"},
      {503, "down", false, "Translation failed (503)"},
      {400, R"({"error":"Voice quota used up"})", false, "Voice quota used up"},
  };
  for (const auto& c : cases) {
    Listening s;
    s.finalText("Hello there");
    ASSERT_EQ(s.spoken().size(), 1u);
    s.send(protocol::HttpResponse{s.requests.back().requestId, c.status, c.body, c.networkError});
    EXPECT_EQ(s.toastTexts().back(), c.toast) << c.body;
    EXPECT_EQ(s.app.toasts().back().tone, ToastTone::Error);
    EXPECT_TRUE(s.active()) << c.body;
    s.now += 3000;
    s.finalText("Still here");
    EXPECT_EQ(s.spoken().size(), 2u) << "the next phrase is sent";
  }
}

TEST(LiveSpeechRecognizer, StableInterimTextOfFourCharactersIsHandedOverEarly) {
  Listening s;
  s.interim("abc");
  s.advanceTo(s.now + 600);
  EXPECT_TRUE(s.spoken().empty()) << "three characters are never flushed early";

  const size_t mark = s.log.size();
  s.heard({{"Good ", false}, {"morning", false}});
  s.advanceTo(s.now + 549);
  EXPECT_TRUE(s.spoken().empty());
  s.advanceTo(s.now + 1);
  EXPECT_EQ(s.spoken(), (std::vector<std::string>{"Good morning"}));
  EXPECT_EQ(s.all<protocol::RecognizerStop>(mark).size(), 1u) << "stopped, so its end restarts it";
  s.finalText("good morning");  // the final for the words already handed over
  EXPECT_EQ(s.spoken().size(), 1u);

  // A final result cancels a pending flush: the interim text before it is not said.
  s.interim("Something half");
  s.finalText("Something else");
  s.advanceTo(s.now + 1000);
  EXPECT_EQ(s.spoken(), (std::vector<std::string>{"Good morning", "Something else"}));
}

TEST(LiveSpeechRecognizer, NothingIsHeardWhileTheStudioSpeaksAndListeningResumes180MsAfter) {
  Listening s;
  s.finalText("Testing one two");
  const auto request = s.requests.back();
  const size_t mark = s.log.size();
  s.send(protocol::HttpResponse{request.requestId, 200,
                                R"({"translatedText":"Testing one two","audioBase64":")" +
                                    encodeBase64(std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 1}) +
                                    R"(","audioMimeType":"audio/wav"})",
                                false});
  const auto play = s.last<protocol::VoicePlay>();
  ASSERT_TRUE(play);
  s.send(protocol::VoicePlayback{play->player, play->playId, protocol::PlaybackPhase::Started, ""});
  EXPECT_EQ(s.all<protocol::RecognizerStop>(mark).size(), 1u) << "deaf from the moment it plays";
  s.finalText("Testing one two three");  // the studio's own voice through the speakers
  s.send(protocol::RecognizerEnded{s.recognition});
  EXPECT_EQ(s.starts(), 1u) << "no restart while muted";

  s.send(protocol::VoicePlayback{play->player, play->playId, protocol::PlaybackPhase::Ended, ""});
  s.advanceTo(s.now + 179);
  EXPECT_EQ(s.starts(), 1u);
  s.advanceTo(s.now + 1);
  EXPECT_EQ(s.starts(), 2u);
  s.finalText("Now it hears me");
  EXPECT_EQ(s.spoken(), (std::vector<std::string>{"Testing one two", "Now it hears me"}));
}

TEST(LiveSpeechRecognizer, EndsRestartItAndOnlyRealErrorsStopIt) {
  Listening s;
  s.send(protocol::RecognizerError{s.recognition, "no-speech"});
  s.send(protocol::RecognizerEnded{s.recognition});
  EXPECT_EQ(s.starts(), 2u);
  EXPECT_TRUE(s.active());

  s.send(protocol::RecognizerError{s.recognition, "audio-capture"});
  s.send(protocol::RecognizerEnded{s.recognition});
  EXPECT_EQ(s.starts(), 2u) << "not restarted after a real error";
  EXPECT_FALSE(s.active());
  EXPECT_EQ(s.toastTexts().back(), "Speech recognition error: audio-capture");
}

TEST(LiveSpeechRecognizer, StoppingTheAvatarVoiceReleasesTheRecognitionAndItsLateEventsAreDropped) {
  Listening s;
  const int old = s.recognition;
  s.send(protocol::ToggleAvatarVoice{});
  EXPECT_FALSE(s.active());
  ASSERT_TRUE(s.last<protocol::RecognizerRelease>());
  EXPECT_EQ(s.last<protocol::RecognizerRelease>()->recognition, old);
  s.finalText("Too late");
  s.send(protocol::RecognizerEnded{old});
  EXPECT_TRUE(s.spoken().empty());
  EXPECT_EQ(s.starts(), 1u);

  s.send(protocol::ToggleAvatarVoice{});  // a new start is a new recognition
  EXPECT_NE(s.last<protocol::RecognizerStart>()->recognition, old);
}

}  // namespace
}  // namespace brivana
