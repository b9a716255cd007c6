#include "credential_bridge.h"

#include <QTimer>
#include <QWebEnginePage>
#include <qt6keychain/keychain.h>

#include <memory>
#include <utility>

#include "studio_scheme.h"

namespace brivana::host {

namespace {
constexpr char kService[] = "app.brivana.studio";
constexpr char kKey[] = "backend-session";

bool storeMissing(QKeychain::Error error) {
  return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
         error == QKeychain::AccessDeniedByUser || error == QKeychain::AccessDenied ||
         error == QKeychain::OtherError;
}

// A store that never answers (a locked keyring waiting for a prompt nobody sees) counts as no
// store after this long, so sign-in is never held up by it.
constexpr int kStoreTimeoutMs = 8000;

template <typename Job>
Job* makeJob(QObject* parent) {
  auto* job = new Job(kService, parent);
  job->setAutoDelete(true);
  job->setKey(kKey);
  return job;
}

// Runs the job and calls `done` exactly once: with the job when it finishes, or with none
// when it times out.
template <typename Job, typename Done>
void runJob(QObject* owner, Job* job, Done done) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, owner, [timer, answered, done] {
    timer->deleteLater();
    if (std::exchange(*answered, true)) return;
    done(static_cast<Job*>(nullptr));
  });
  QObject::connect(job, &QKeychain::Job::finished, owner, [timer, answered, done, job] {
    timer->stop();
    timer->deleteLater();
    if (std::exchange(*answered, true)) return;
    done(job);
  });
  timer->start(kStoreTimeoutMs);
  job->start();
}
}  // namespace

CredentialBridge::CredentialBridge(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page) {}

bool CredentialBridge::callerIsStudio() const { return isStudioOrigin(page_->url()); }

void CredentialBridge::read(int requestId) {
  if (!callerIsStudio()) return;
  runJob(this, makeJob<QKeychain::ReadPasswordJob>(this), [this, requestId](auto* job) {
    if (!job) return emit finished(requestId, false, QString(), false);
    const auto error = job->error();
    if (error == QKeychain::NoError) {
      emit finished(requestId, true, job->textData(), true);
    } else {
      // Nothing stored yet is a normal answer; a missing store is reported as such.
      emit finished(requestId, error == QKeychain::EntryNotFound, QString(), !storeMissing(error));
    }
  });
}

void CredentialBridge::store(int requestId, const QString& value) {
  if (!callerIsStudio()) return;
  auto* job = makeJob<QKeychain::WritePasswordJob>(this);
  job->setTextData(value);
  runJob(this, job, [this, requestId](auto* done) {
    if (!done) return emit finished(requestId, false, QString(), false);
    const bool ok = done->error() == QKeychain::NoError;
    emit finished(requestId, ok, QString(), ok || !storeMissing(done->error()));
  });
}

void CredentialBridge::forget(int requestId) {
  if (!callerIsStudio()) return;
  runJob(this, makeJob<QKeychain::DeletePasswordJob>(this), [this, requestId](auto* job) {
    if (!job) return emit finished(requestId, false, QString(), false);
    const auto error = job->error();
    const bool ok = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
    emit finished(requestId, ok, QString(), ok || !storeMissing(error));
  });
}

}  // namespace brivana::host
