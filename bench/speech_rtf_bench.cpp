// Recognition real-time factor: the host's recogniser (PocketSphinx, US English) over recordings
// fed in 100 ms blocks as the page sends them. Processing time over audio time; the model's
// load is measured apart, since the host loads it once.
// Usage: speech_rtf_bench ROUNDS FILE.wav "WHAT IS SAID" [FILE.wav "WHAT IS SAID"]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pocketsphinx_decoder.h"
#include "speech_measures.h"
#include "speech_session.h"

using namespace brivana::host;
using Clock = std::chrono::steady_clock;

namespace {
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string recognise(SpeechDecoder& decoder, const std::vector<int16_t>& samples) {
  std::string heard;
  const auto take = [&](const std::vector<SpeechEvent>& events) {
    for (const auto& e : events)
      if (e.kind == SpeechEvent::Kind::Result && e.isFinal) heard += (heard.empty() ? "" : " ") + e.text;
  };
  RecognitionSession session(decoder);
  for (size_t at = 0; at < samples.size(); at += 1600)
    take(session.feed(std::span(samples).subspan(at, std::min<size_t>(1600, samples.size() - at))));
  take(session.stop());
  return heard;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s ROUNDS FILE.wav \"WHAT IS SAID\"...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const auto model = installedSpeechModel("en-US", speechModelRoot());
  if (!model) {
    std::fprintf(stderr, "no US English model under %s\n", speechModelRoot().c_str());
    return 1;
  }
  const auto loadStart = Clock::now();
  auto decoder = PocketSphinxDecoder::load(*model);
  if (!decoder) return 1;
  std::printf("model load: %.2f s (once per run of the host)\n", secondsSince(loadStart));
  for (int i = 2; i + 1 < argc; i += 2) {
    const auto samples = readPcm16Wav(argv[i]);
    if (!samples) {
      std::fprintf(stderr, "%s is no 16-bit PCM WAV file\n", argv[i]);
      return 1;
    }
    const double audio = static_cast<double>(samples->size()) / kSpeechSampleRate;
    double best = 1e9;
    std::string heard;
    for (int r = 0; r < rounds; ++r) {
      const auto start = Clock::now();
      heard = recognise(*decoder, *samples);
      best = std::min(best, secondsSince(start));
    }
    std::printf("%s: %.2f s of audio in %.3f s, real-time factor %.3f (best of %d), word error rate %.2f\n  heard: %s\n",
                argv[i], audio, best, best / audio, rounds, wordErrorRate(argv[i + 1], heard), heard.c_str());
  }
  return 0;
}
