#include "download_saver.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "download_names.h"
#include "studio_scheme.h"

namespace brivana::host {

DownloadSaver::DownloadSaver(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page) {
  connect(page->profile(), &QWebEngineProfile::downloadRequested, this,
          &DownloadSaver::onRequested);
}

namespace {

// The studio saves its files from object URLs of its own ("blob:brivana://studio/…"). Qt 6.4 does not
// say which frame asked for a download, but an object URL carries the origin of the frame that made
// it: a page of another origin in a frame of the studio can only offer its own.
bool madeByTheStudio(const QUrl& url) {
  return url.scheme() == QLatin1String("blob") && isStudioOrigin(QUrl(url.path()));
}

}  // namespace

void DownloadSaver::onRequested(QWebEngineDownloadRequest* download) {
  // Anything else is left unaccepted, which cancels it.
  if (download->page() != page_ || !isStudioOrigin(page_->url()) || !madeByTheStudio(download->url())) return;
  const QString url = download->url().toString();
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    download->cancel();
    emit finished(url, false, QStringLiteral("the downloads folder %1 cannot be created").arg(folder));
    return;
  }
  const QString name =
      freeFileName(QDir(folder), plainFileName(download->suggestedFileName()), writing_);
  if (name.isEmpty()) {
    download->cancel();
    emit finished(url, false, QStringLiteral("no free file name in %1").arg(folder));
    return;
  }
  writing_.insert(name);
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(name);
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, url, name] {
    if (!download->isFinished()) return;
    writing_.remove(name);
    switch (download->state()) {
      case QWebEngineDownloadRequest::DownloadCompleted:
        emit finished(url, true, QString());
        break;
      case QWebEngineDownloadRequest::DownloadCancelled:
        emit finished(url, false, QStringLiteral("the download was cancelled"));
        break;
      default:
        emit finished(url, false, download->interruptReasonString());
        break;
    }
  });
  download->accept();
}

}  // namespace brivana::host
