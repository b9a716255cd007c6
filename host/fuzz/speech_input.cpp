// Microphone blocks as the page sends them, one a line, fed to one recognition over the real
// decoder; a line "stop" or "abort" ends it and the next line starts another. An accepted block
// prints back to the same samples; results take their places in order and nothing follows the
// end.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdlib>
#include <memory>
#include <optional>

#include "pcm_block.h"
#include "pocketsphinx_decoder.h"
#include "speech_session.h"

using namespace brivana::host;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

// Results of a recognition: each index at most one past the last final's, finals counting up.
struct Order {
  int finals = 0;
  bool ended = false;
  void see(const std::vector<SpeechEvent>& events) {
    for (const auto& e : events) {
      check(!ended);
      if (e.kind == SpeechEvent::Kind::Result) {
        check(e.index == finals && !e.text.empty());
        if (e.isFinal) ++finals;
      }
      if (e.kind == SpeechEvent::Kind::End) ended = true;
    }
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<PocketSphinxDecoder> decoder = [] {
    const auto model = installedSpeechModel("en-US", speechModelRoot());
    check(model.has_value());
    return PocketSphinxDecoder::load(*model);
  }();
  check(decoder != nullptr);

  std::optional<RecognitionSession> session;
  Order order;
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QByteArray& line : input.split('\n')) {
    if (!session) {
      session.emplace(*decoder);
      order = Order{};
    }
    if (line == "stop" || line == "abort") {
      order.see(line == "stop" ? session->stop() : session->abort());
      check(order.ended);
      session.reset();
      continue;
    }
    const auto samples = decodePcmBlock(QString::fromLatin1(line));
    if (!samples) continue;
    check(samples->size() <= static_cast<size_t>(kMaxPcmBlockSamples));
    QByteArray bytes(static_cast<qsizetype>(samples->size() * 2), '\0');
    for (size_t i = 0; i < samples->size(); ++i) {
      bytes[static_cast<qsizetype>(2 * i)] = static_cast<char>((*samples)[i] & 0xff);
      bytes[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(((*samples)[i] >> 8) & 0xff);
    }
    check(decodePcmBlock(QString::fromLatin1(bytes.toBase64())) == samples);
    order.see(session->feed(*samples));
    if (order.ended) session.reset();
  }
  if (session) order.see(session->stop());
  return 0;
}
