#include "speech_bridge.h"

#include <QWebEnginePage>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "pcm_block.h"
#include "pocketsphinx_decoder.h"
#include "speech_session.h"
#include "studio_scheme.h"

namespace brivana::host {

namespace {
// Audio waiting for the decoder is capped: a page that sends faster than the decoder keeps up
// loses blocks instead of growing the host without bound.
constexpr long long kMaxQueuedSamples = 10LL * kSpeechSampleRate;
}  // namespace

struct SpeechBridge::Worker {
  std::map<std::string, std::unique_ptr<PocketSphinxDecoder>> decoders;  // by acoustic model
  std::optional<RecognitionSession> session;
  int recognition = 0;

  // Loaded once per model and kept: the page restarts recognitions often.
  SpeechDecoder* decoderFor(const QString& language) {
    const auto model = installedSpeechModel(language.toStdString(), speechModelRoot());
    if (!model) return nullptr;
    auto& decoder = decoders[model->acousticModel];
    if (!decoder) decoder = PocketSphinxDecoder::load(*model);
    return decoder.get();
  }
};

SpeechBridge::SpeechBridge(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page), workerContext_(std::make_unique<QObject>()),
      worker_(std::make_unique<Worker>()) {
  thread_.setObjectName(QStringLiteral("speech recognition"));
  workerContext_->moveToThread(&thread_);
  // Decoding takes only CPU time nothing else wants (SCHED_IDLE on Linux): on a few cores it would
  // otherwise share them evenly with the web engine's compositor and renderer, and the live
  // picture lost frames while it decoded; the queue holds the audio until a core is free.
  thread_.start(QThread::IdlePriority);
}

SpeechBridge::~SpeechBridge() {
  thread_.quit();
  thread_.wait();
}

bool SpeechBridge::callerIsStudio() const { return isStudioOrigin(page_->url()); }

// Runs `work(worker)` on the recognition thread and sends the events it returns to the page.
template <typename Work>
void SpeechBridge::onWorker(Work work) {
  QMetaObject::invokeMethod(workerContext_.get(), [this, work = std::move(work)]() mutable {
    Worker& worker = *worker_;
    auto [recognition, events] = work(worker);
    if (worker.session && worker.session->ended()) worker.session.reset();
    if (events.empty()) return;
    QMetaObject::invokeMethod(this, [this, recognition, events = std::move(events)] {
      for (const auto& event : events) {
        switch (event.kind) {
          case SpeechEvent::Kind::Result:
            emit result(recognition, event.index, QString::fromStdString(event.text), event.isFinal);
            break;
          case SpeechEvent::Kind::Error:
            emit error(recognition, QString::fromStdString(event.text));
            break;
          case SpeechEvent::Kind::End:
            emit end(recognition);
            break;
        }
      }
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void SpeechBridge::start(int recognition, const QString& language) {
  if (!callerIsStudio()) return;
  // The running recognition is told it was aborted first, in order, then the new one starts.
  onWorker([](Worker& worker) {
    std::vector<SpeechEvent> events;
    if (worker.session) events = worker.session->abort();
    return std::pair{worker.recognition, std::move(events)};
  });
  onWorker([recognition, language](Worker& worker) {
    worker.recognition = recognition;
    std::vector<SpeechEvent> events;
    if (SpeechDecoder* decoder = worker.decoderFor(language)) {
      worker.session.emplace(*decoder);
    } else {
      events = {{SpeechEvent::Kind::Error, 0, kLanguageNotSupported, false},
                {SpeechEvent::Kind::End, 0, {}, false}};
    }
    return std::pair{recognition, std::move(events)};
  });
}

void SpeechBridge::feed(int recognition, const QString& pcmBase64) {
  if (!callerIsStudio()) return;
  auto samples = decodePcmBlock(pcmBase64);
  if (!samples || samples->empty()) return;
  const auto count = static_cast<long long>(samples->size());
  if (queuedSamples_ + count > kMaxQueuedSamples) return;
  queuedSamples_ += count;
  onWorker([this, recognition, count, samples = std::move(*samples)](Worker& worker) {
    queuedSamples_ -= count;
    std::vector<SpeechEvent> events;
    if (worker.session && worker.recognition == recognition) events = worker.session->feed(samples);
    return std::pair{recognition, std::move(events)};
  });
}

void SpeechBridge::stop(int recognition) { finish(recognition, &RecognitionSession::stop); }

void SpeechBridge::abort(int recognition) { finish(recognition, &RecognitionSession::abort); }

void SpeechBridge::finish(int recognition, std::vector<SpeechEvent> (RecognitionSession::*how)()) {
  if (!callerIsStudio()) return;
  onWorker([recognition, how](Worker& worker) {
    std::vector<SpeechEvent> events;
    if (worker.session && worker.recognition == recognition) events = (*worker.session.*how)();
    return std::pair{recognition, std::move(events)};
  });
}

}  // namespace brivana::host
