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

void DownloadSaver::onRequested(QWebEngineDownloadRequest* download) {
  // Anything but the studio's own page is left unaccepted, which cancels it.
  if (download->page() != page_ || !isStudioOrigin(page_->url())) return;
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
