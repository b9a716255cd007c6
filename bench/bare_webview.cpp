// A bare Qt web view, the counterpart of the host in the start and memory benchmarks: one
// window of the host's size showing one page served from a folder, and nothing of the studio's
// own (no asset table, no stored profile, no channel).
//   bare_webview FOLDER [PAGE]   PAGE is a path under FOLDER, /index.html unless given
#include <QApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>

#include "software_rendering.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr char kScheme[] = "bare";

class FolderSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  FolderSchemeHandler(QString folder, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), folder_(std::move(folder)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    auto* file = new QFile(folder_ + path, job);
    if (path.contains("..") || !file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply(mimeTypes_.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8(), file);
  }

 private:
  QString folder_;
  QMimeDatabase mimeTypes_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bare_webview FOLDER [PAGE]\n", stderr);
    return 2;
  }
#ifndef _WIN32
  // As in the host: the web engine's sandbox refuses to start as root.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
  // Registered like the host's scheme, so the same page gets the same secure, CORS-enabled origin.
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  QApplication app(argc, argv);
  // Drawn as the host's window is, so neither side pays a render path the other does not.
  brivana::host::drawInSoftwareWithoutGpu();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString page = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/index.html");

  auto* profile = QWebEngineProfile::defaultProfile();
  profile->installUrlSchemeHandler(kScheme, new FolderSchemeHandler(folder, &app));
  profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

  QWebEngineView window;
  window.resize(1340, 840);
  QObject::connect(window.page(), &QWebEnginePage::featurePermissionRequested, window.page(),
                   [&window](const QUrl& origin, QWebEnginePage::Feature feature) {
                     window.page()->setFeaturePermission(origin, feature,
                                                         QWebEnginePage::PermissionGrantedByUser);
                   });
  window.setUrl(QUrl(QString("%1://page%2").arg(kScheme, page)));
  window.show();
  return app.exec();
}
