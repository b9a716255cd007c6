// The recogniser's pieces that need no window: audio blocks from the page, the rules of one
// recognition over a scripted decoder, the language table, and the real decoder on the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <sstream>

#include "pcm_block.h"
#include "pocketsphinx_decoder.h"
#include "speech_session.h"
#include "speech_measures.h"

namespace brivana::host {
namespace {

TEST(PcmBlock, DecodesLittleEndianSamplesAndRefusesMalformedOrOversizedBlocks) {
  EXPECT_EQ(decodePcmBlock(QByteArray("\x01\x00\xff\x7f\x00\x80\xff\xff", 8).toBase64()),
            (std::vector<int16_t>{1, 32767, -32768, -1}));
  EXPECT_EQ(decodePcmBlock(""), std::vector<int16_t>{});

  const QByteArray oneSecond(2 * kMaxPcmBlockSamples, '\x10');
  ASSERT_TRUE(decodePcmBlock(oneSecond.toBase64()));
  EXPECT_EQ(decodePcmBlock(oneSecond.toBase64())->size(), static_cast<size_t>(kMaxPcmBlockSamples));

  const struct {
    const char* what;
    QString block;
  } refused[] = {
      {"half a sample", QByteArray("\x01\x00\x02", 3).toBase64()},
      {"not base64", "AAAA!AAA"},
      {"not Latin-1", QString::fromUtf8("AAAA\xe2\x82\xac")},
      {"longer than a second", QByteArray(2 * kMaxPcmBlockSamples + 2, '\x10').toBase64()},
  };
  for (const auto& c : refused) EXPECT_FALSE(decodePcmBlock(c.block)) << c.what;
}

// Each block fed is answered by the next step of the script: is it speech, and the guess so far.
// After the utterance ends, `finalText` is its text and `finalWords` its words, when given.
class ScriptedDecoder : public SpeechDecoder {
 public:
  struct Step {
    bool speech;
    std::string guess;
  };
  std::deque<Step> script;
  std::string finalText;
  std::vector<DecodedWord> finalWords;
  int utterancesStarted = 0;
  std::vector<int16_t> heard;  // the audio of the current utterance

  void startUtterance() override { ++utterancesStarted, ended_ = false, heard.clear(); }
  void process(std::span<const int16_t> samples) override {
    heard.insert(heard.end(), samples.begin(), samples.end());
    ASSERT_FALSE(script.empty());
    current_ = script.front();
    script.pop_front();
  }
  bool inSpeech() const override { return current_.speech; }
  std::string hypothesis() override { return ended_ ? finalText : current_.guess; }
  std::vector<DecodedWord> words() override { return finalWords; }
  void endUtterance() override { ended_ = true; }

 private:
  Step current_{false, ""};
  bool ended_ = false;
};

using Kind = SpeechEvent::Kind;
SpeechEvent interimResult(int index, std::string text) { return {Kind::Result, index, std::move(text), false}; }
SpeechEvent finalResult(int index, std::string text) { return {Kind::Result, index, std::move(text), true}; }
SpeechEvent errorEvent(std::string code) { return {Kind::Error, 0, std::move(code), false}; }
SpeechEvent endEvent() { return {Kind::End, 0, {}, false}; }

const std::vector<int16_t> kBlock(1600, 0);  // 100 ms

std::vector<SpeechEvent> feedAll(RecognitionSession& session, size_t blocks) {
  std::vector<SpeechEvent> out;
  for (size_t i = 0; i < blocks; ++i) {
    auto events = session.feed(kBlock);
    out.insert(out.end(), events.begin(), events.end());
  }
  return out;
}

TEST(RecognitionSession, GivesTheGuessWithEveryBlockOfSpeechThenTheFinalTextWhenSpeechEnds) {
  ScriptedDecoder decoder;
  RecognitionSession session(decoder);
  decoder.script = {{false, ""}, {true, ""}, {true, "hello"}, {true, "hello"}, {true, "hello word"},
                    {false, ""}};
  decoder.finalText = "hello world";
  EXPECT_EQ(feedAll(session, 6),
            (std::vector{interimResult(0, "hello"), interimResult(0, "hello"), interimResult(0, "hello word"),
                         finalResult(0, "hello world")}));

  // The next utterance is the recognition's second result.
  decoder.script = {{true, "again"}, {false, ""}};
  decoder.finalText = "again";
  EXPECT_EQ(feedAll(session, 2), (std::vector{interimResult(1, "again"), finalResult(1, "again")}));
  EXPECT_EQ(decoder.utterancesStarted, 3);

  // Noise that decodes to nothing gives no result and takes no place.
  decoder.script = {{true, ""}, {false, ""}, {true, "third"}};
  decoder.finalText = "";
  EXPECT_EQ(feedAll(session, 3), (std::vector{interimResult(2, "third")}));
  EXPECT_FALSE(session.ended());
}

TEST(RecognitionSession, EndsWithNoSpeechAfterEightSilentSecondsAtItsStartOnly) {
  const size_t eightSeconds = RecognitionSession::kNoSpeechSamples / kBlock.size();
  {
    ScriptedDecoder decoder;
    RecognitionSession session(decoder);
    decoder.script.assign(eightSeconds - 1, {false, ""});
    EXPECT_TRUE(feedAll(session, eightSeconds - 1).empty());
    decoder.script = {{false, ""}};
    EXPECT_EQ(feedAll(session, 1), (std::vector{errorEvent(kNoSpeech), endEvent()}));
    EXPECT_TRUE(session.ended());
    EXPECT_TRUE(session.feed(kBlock).empty());
  }
  {
    // Once speech was heard, silence is only a pause.
    ScriptedDecoder decoder;
    RecognitionSession session(decoder);
    decoder.script = {{true, "hi"}};
    decoder.script.insert(decoder.script.end(), 2 * eightSeconds, {false, ""});
    decoder.finalText = "hi";
    EXPECT_EQ(feedAll(session, 1 + 2 * eightSeconds), (std::vector{interimResult(0, "hi"), finalResult(0, "hi")}));
    EXPECT_FALSE(session.ended());
  }
}

TEST(RecognitionSession, StopFinishesTheUtteranceInProgressAbortDropsIt) {
  const struct {
    const char* what;
    bool speaking;
    bool abort;
    std::vector<SpeechEvent> expected;
  } cases[] = {
      {"stop while speaking", true, false, {finalResult(0, "half a sentence"), endEvent()}},
      {"stop in silence", false, false, {endEvent()}},
      {"abort while speaking", true, true, {errorEvent(kAborted), endEvent()}},
      {"abort in silence", false, true, {errorEvent(kAborted), endEvent()}},
  };
  for (const auto& c : cases) {
    ScriptedDecoder decoder;
    RecognitionSession session(decoder);
    decoder.script = {{c.speaking, c.speaking ? "half a" : ""}};
    decoder.finalText = "half a sentence";
    feedAll(session, 1);
    EXPECT_EQ(c.abort ? session.abort() : session.stop(), c.expected) << c.what;
    // An ended recognition says nothing more.
    EXPECT_TRUE(session.stop().empty()) << c.what;
    EXPECT_TRUE(session.abort().empty()) << c.what;
    EXPECT_TRUE(session.feed(kBlock).empty()) << c.what;
  }
}

// Blocks whose samples say which block they are, so the audio an utterance is given can be checked.
std::vector<SpeechEvent> feedNumbered(RecognitionSession& session, int from, int count) {
  std::vector<SpeechEvent> out;
  for (int i = from; i < from + count; ++i) {
    const std::vector<int16_t> block(kBlock.size(), static_cast<int16_t>(i));
    auto events = session.feed(block);
    out.insert(out.end(), events.begin(), events.end());
  }
  return out;
}

TEST(RecognitionSession, HandsOverSpeechWithoutAPauseSixSecondsAfterItBeganAtItsLastWordBoundary) {
  const int capBlocks = RecognitionSession::kMaxUtteranceSamples / static_cast<int>(kBlock.size());
  const long long block = static_cast<long long>(kBlock.size());
  const struct {
    const char* what;
    std::vector<DecodedWord> words;
    std::string finalText;
    int carriedFromBlock;  // -1: nothing carried into the next utterance
  } cases[] = {
      // The last word may be cut off: it begins the next utterance, its audio given again.
      {"words with their places", {{"we", 2 * block}, {"walked", 30 * block}, {"along", 60 * block + 800}},
       "we walked", 60},
      {"a single word", {{"along", 2 * block}}, "along", -1},
      {"a last word older than the audio kept", {{"we", 2 * block}, {"walked", 5 * block}}, "we walked", -1},
      {"a decoder that cannot place its words", {}, "we walked along", -1},
  };
  for (const auto& c : cases) {
    ScriptedDecoder decoder;
    RecognitionSession session(decoder);
    // Two quiet blocks, then speech that goes on.
    decoder.script = {{false, ""}, {false, ""}};
    decoder.script.insert(decoder.script.end(), capBlocks + 2, {true, "we walked"});
    decoder.finalText = "we walked along";
    decoder.finalWords = c.words;
    auto events = feedNumbered(session, 0, 2 + capBlocks - 1);
    EXPECT_FALSE(events.empty()) << c.what;
    for (const auto& event : events) EXPECT_FALSE(event.isFinal) << c.what;
    // The block that makes six seconds of speech ends the utterance.
    EXPECT_EQ(feedNumbered(session, 2 + capBlocks - 1, 1), (std::vector{finalResult(0, c.finalText)})) << c.what;
    EXPECT_EQ(decoder.utterancesStarted, 2) << c.what;
    if (c.carriedFromBlock < 0) {
      EXPECT_TRUE(decoder.heard.empty()) << c.what;
    } else {
      const long long from = c.words.back().startSample;
      ASSERT_EQ(static_cast<long long>(decoder.heard.size()), (2 + capBlocks) * block - from) << c.what;
      EXPECT_EQ(decoder.heard.front(), c.carriedFromBlock) << c.what;
      EXPECT_EQ(decoder.heard.back(), 2 + capBlocks - 1) << c.what;
    }
    // The speech goes on in the next utterance, the recognition's second result.
    EXPECT_EQ(feedNumbered(session, 2 + capBlocks, 1), (std::vector{interimResult(1, "we walked")})) << c.what;
  }
}

TEST(SpeechModels, EnglishIsInstalledAndNoOtherTagReachesAModelFolder) {
  const std::string root = speechModelRoot();
  for (const char* tag : {"en-US", "en-us", "EN-US", "en"}) EXPECT_TRUE(installedSpeechModel(tag, root)) << tag;
  for (const char* tag : {"fr-FR", "de", "", "en-US ", "en-us/../en-us", "../en-us"})
    EXPECT_FALSE(installedSpeechModel(tag, root)) << tag;
  // A known language whose files are missing has no model.
  EXPECT_FALSE(installedSpeechModel("en-US", "/nonexistent"));
}

TEST(PocketSphinxDecoder, RecognisesTheFixtureSentenceFedInBlocksAsThePageSendsThem) {
  const auto recording = readPcm16Wav(BRIVANA_SPEECH_FIXTURE);
  ASSERT_TRUE(recording);
  const std::vector<int16_t>& samples = *recording;

  auto model = installedSpeechModel("en-US", speechModelRoot());
  ASSERT_TRUE(model);
  auto decoder = PocketSphinxDecoder::load(*model);
  ASSERT_TRUE(decoder);
  RecognitionSession session(*decoder);
  std::string heard;
  int interims = 0;
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const auto block = std::span(samples).subspan(at, std::min<size_t>(1600, samples.size() - at));
    for (const auto& event : session.feed(block)) {
      if (event.kind == Kind::Result && event.isFinal) heard += (heard.empty() ? "" : " ") + event.text;
      if (event.kind == Kind::Result && !event.isFinal) ++interims;
      EXPECT_NE(event.kind, Kind::Error) << event.text;
    }
  }
  for (const auto& event : session.stop())
    if (event.kind == Kind::Result) heard += (heard.empty() ? "" : " ") + event.text;
  const double wer = wordErrorRate("welcome to the show can you hear me", heard);
  std::printf("heard \"%s\", word error rate %.2f, %d interim results\n", heard.c_str(), wer, interims);
  EXPECT_LE(wer, 0.25);
  EXPECT_GT(interims, 0);
}

// A passage spoken without a pause: handed over in pieces of at most about six seconds, none of
// its words lost where it was cut.
TEST(PocketSphinxDecoder, HandsOverContinuousSpeechEverySixSecondsOrSooner) {
  const auto recording = readPcm16Wav(BRIVANA_CONTINUOUS_SPEECH_FIXTURE);
  ASSERT_TRUE(recording);
  const std::vector<int16_t>& samples = *recording;
  auto decoder = PocketSphinxDecoder::load(*installedSpeechModel("en-US", speechModelRoot()));
  ASSERT_TRUE(decoder);

  RecognitionSession session(*decoder);
  std::vector<double> finalsAt;  // seconds of audio
  std::string heard;
  const auto take = [&](const std::vector<SpeechEvent>& events, size_t fed) {
    for (const auto& event : events) {
      if (event.kind != Kind::Result || !event.isFinal) continue;
      finalsAt.push_back(static_cast<double>(fed) / kSpeechSampleRate);
      heard += (heard.empty() ? "" : " ") + event.text;
    }
  };
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const size_t size = std::min<size_t>(1600, samples.size() - at);
    take(session.feed(std::span(samples).subspan(at, size)), at + size);
  }
  take(session.stop(), samples.size());
  // The same passage decoded as one utterance.
  decoder->startUtterance();
  decoder->process(samples);
  decoder->endUtterance();
  const std::string wholeHeard = decoder->hypothesis();

  const double seconds = static_cast<double>(samples.size()) / kSpeechSampleRate;
  std::printf("%.1f s of speech handed over at", seconds);
  for (double at : finalsAt) std::printf(" %.1f", at);
  std::printf(" s\n  in pieces: \"%s\"\n  whole: \"%s\"\n", heard.c_str(), wholeHeard.c_str());

  ASSERT_GE(seconds, 15.0);
  ASSERT_GE(finalsAt.size(), 3u);
  double last = 0;
  for (double at : finalsAt) {
    EXPECT_LE(at - last, 6.6) << "handed over at " << at << " s";
    last = at;
  }
  // Cut at word boundaries, the passage keeps its words: as many as decoded whole, and about as
  // close to what was said.
  const auto wordCount = [](const std::string& text) {
    std::istringstream in(text);
    return std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
  };
  const double piecesRate = wordErrorRate(BRIVANA_CONTINUOUS_SPEECH_TEXT, heard);
  const double wholeRate = wordErrorRate(BRIVANA_CONTINUOUS_SPEECH_TEXT, wholeHeard);
  std::printf("  word error rate %.2f in pieces, %.2f whole\n", piecesRate, wholeRate);
  EXPECT_GE(wordCount(heard), wordCount(wholeHeard) * 9 / 10);
  EXPECT_LE(piecesRate, wholeRate + 0.2);
}

}  // namespace
}  // namespace brivana::host
