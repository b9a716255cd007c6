#pragma once
// On the host's channel to the interface: speech recognition for the page, offline, because the
// web engine has none. The page names each recognition by a number of its own, starts it with
// a language, streams the microphone to it (see pcm_block.h) and stops or aborts it; results,
// errors and the end come back through the signals, named by the same number. Decoding runs on
// a thread of its own. Only the app's own origin is answered.
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "speech_session.h"

class QWebEnginePage;

namespace brivana::host {

class SpeechBridge : public QObject {
  Q_OBJECT

 public:
  SpeechBridge(QWebEnginePage* page, QObject* parent);
  ~SpeechBridge() override;

  // A new recognition ends the running one ("aborted").
  Q_INVOKABLE void start(int recognition, const QString& language);
  Q_INVOKABLE void feed(int recognition, const QString& pcmBase64);
  Q_INVOKABLE void stop(int recognition);
  Q_INVOKABLE void abort(int recognition);

 signals:
  void result(int recognition, int index, const QString& transcript, bool isFinal);
  // code: "no-speech", "aborted", "language-not-supported"
  void error(int recognition, const QString& code);
  void end(int recognition);

 private:
  struct Worker;
  bool callerIsStudio() const;
  template <typename Work>
  void onWorker(Work work);
  void finish(int recognition, std::vector<SpeechEvent> (RecognitionSession::*how)());

  QWebEnginePage* page_;
  QThread thread_;
  std::unique_ptr<QObject> workerContext_;  // lives on thread_
  std::unique_ptr<Worker> worker_;          // touched on thread_ only
  std::atomic<long long> queuedSamples_ = 0;
};

}  // namespace brivana::host
