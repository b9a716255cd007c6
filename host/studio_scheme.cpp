#include "studio_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace brivana::host {

void registerStudioScheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so camera, microphone and storage are offered; CORS so module scripts load.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool isStudioOrigin(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost; }

namespace {
void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, QByteArray body) {
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(body));
  buffer->open(QIODevice::ReadOnly);
  job->reply(contentType, buffer);
}
}  // namespace

StudioSchemeHandler::StudioSchemeHandler(AssetTable table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void StudioSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kHost) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty()) path = "/";
  // The client half of the host's web channel ships with Qt itself.
  if (path == kWebChannelScriptPath) {
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!script.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    replyWith(job, "text/javascript; charset=utf-8", script.readAll());
    return;
  }
  auto asset = table_.serve(path.toStdString());
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  replyWith(job, QByteArray::fromStdString(asset->contentType),
            QByteArray::fromStdString(asset->body));
}

}  // namespace brivana::host
