#pragma once
// The studio's downloads (recordings, snapshots): saved into the user's downloads folder under
// a name no file has yet, and only when the studio's own page asks. The page hears how each
// one ended through `finished`, keyed by the download's URL.
#include <QObject>
#include <QSet>
#include <QString>

class QWebEnginePage;
class QWebEngineDownloadRequest;

namespace brivana::host {

class DownloadSaver : public QObject {
  Q_OBJECT

 public:
  DownloadSaver(QWebEnginePage* page, QObject* parent);

 signals:
  // reason: the platform's description of a failure, "" on success.
  void finished(const QString& url, bool ok, const QString& reason);

 private:
  void onRequested(QWebEngineDownloadRequest* download);
  QWebEnginePage* page_;
  QSet<QString> writing_;  // file names of downloads in progress
};

}  // namespace brivana::host
