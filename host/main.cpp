// Brivana's desktop host: one window with a web view on the studio's own origin.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "credential_bridge.h"
#include "download_saver.h"
#include "software_rendering.h"
#include "speech_bridge.h"
#include "studio_scheme.h"

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <unistd.h>
#endif

namespace {

using namespace brivana::host;

constexpr char kAppId[] = "app.brivana.studio";
constexpr char kFailure[] = "error while running Brivana";

[[noreturn]] void fail() {
  std::fputs(kFailure, stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

// Qt reports an unusable display or platform as a fatal message; the studio reports it as its
// own failure instead of aborting.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    fail();
  }
  if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The web engine's sandbox refuses to start as root; only test machines run the host so.
void disableSandboxWhenRoot() {
#ifndef _WIN32
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

#ifndef _WIN32
int quitPipe[2] = {-1, -1};

// SIGTERM and SIGINT close the window as the user does, so the page runs its unload clean-up and
// the web view writes its storage out before the process exits.
void closeOnSignals(QApplication& app, QWidget& window) {
  if (pipe(quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, &QWidget::close);
  struct sigaction action = {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] auto written = write(quitPipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
#endif

QString appOrigin() { return QString("%1://%2").arg(kScheme, kHost); }

class StudioPage : public QWebEnginePage {
 protected:
  // The window shows the studio and nothing else: other origins never replace it (and so
  // never see the host's channel).
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return !isMainFrame || isStudioOrigin(url);
  }

 public:
  explicit StudioPage(QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
              const bool media = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                                 feature == MediaAudioVideoCapture;
              setFeaturePermission(origin, feature,
                                   media && isStudioOrigin(origin) ? PermissionGrantedByUser
                                                                : PermissionDeniedByUser);
            });
  }
};

// Closing the window first lets the page unload, so that live engines stop their remote sessions
// (their "beforeunload" listeners); the page answers with windowCloseRequested, and a page that
// does not answer in time is closed anyway.
class StudioWindow : public QWebEngineView {
 public:
  void pageClosed() {
    if (closing_) return;
    closing_ = true;
    // What the page sent while unloading (a session's stop message) needs a moment on the wire.
    QTimer::singleShot(kSendGraceMs, this, &QWidget::close);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closing_ || !page()) return QWebEngineView::closeEvent(event);
    event->ignore();
    if (asked_) return;
    asked_ = true;
    page()->triggerAction(QWebEnginePage::RequestClose);
    QTimer::singleShot(kUnloadWaitMs, this, &StudioWindow::pageClosed);
  }

 private:
  static constexpr int kSendGraceMs = 300;
  static constexpr int kUnloadWaitMs = 3000;
  bool asked_ = false;
  bool closing_ = false;
};

// The logo at 256×256, the largest a desktop shows a window's icon: the window keeps it decoded
// for its lifetime (the full 1024×1024 one held 4 MiB).
QIcon windowIcon(const AssetTable& table) {
  auto logo = table.serve("/logo-small.png");
  QPixmap pixmap;
  if (logo && logo->path == "/logo-small.png")
    pixmap.loadFromData(reinterpret_cast<const uchar*>(logo->body.data()),
                        static_cast<uint>(logo->body.size()), "PNG");
  return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(messageHandler);
  disableSandboxWhenRoot();
  registerStudioScheme();

  QCoreApplication::setApplicationName("Brivana");
  QCoreApplication::setApplicationVersion("0.1.0");
  QCoreApplication::setOrganizationDomain("brivana.app");
  QApplication app(argc, argv);
  drawInSoftwareWithoutGpu();

  const AssetTable assets(studioAssets());
  app.setWindowIcon(windowIcon(assets));

  // Storage is keyed by the application identifier, not by the executable, so settings and
  // avatars survive reinstalls and moves of the program.
  const QString dataDir =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + kAppId;
  if (!QDir().mkpath(dataDir)) fail();
  auto* profile = new QWebEngineProfile(kAppId, &app);
  profile->setPersistentStoragePath(dataDir + "/webengine");
  profile->setCachePath(dataDir + "/cache");
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile->installUrlSchemeHandler(kScheme, new StudioSchemeHandler(assets, profile));

  auto* settings = profile->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  // The Call tab copies the room code; without this the web engine refuses every clipboard
  // write. Reading stays refused (JavascriptCanPaste is off).
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

  StudioWindow window;
  window.setObjectName("main");
  window.setWindowTitle("Brivana");
  window.resize(1340, 840);
  window.setMinimumSize(960, 640);
  auto* page = new StudioPage(profile, &window);
  // The one channel between host and interface, with its three objects.
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("brivanaCredentials"), new CredentialBridge(page, channel));
  channel->registerObject(QStringLiteral("brivanaDownloads"), new DownloadSaver(page, channel));
  channel->registerObject(QStringLiteral("brivanaSpeech"), new SpeechBridge(page, channel));
  page->setWebChannel(channel);
  window.setPage(page);
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, &window, &StudioWindow::pageClosed);
#ifndef _WIN32
  closeOnSignals(app, window);
#endif
  window.setUrl(QUrl(appOrigin() + "/index.html"));
  window.show();
  if (!window.windowHandle()) fail();

  return app.exec();
}
