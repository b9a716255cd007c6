#pragma once
// On the host's channel to the interface: the backend session is kept in the operating
// system's credential store (Secret Service, Credential Manager, Keychain) instead of the web
// view's storage. Three operations, answered through `finished`, and only for the app's own
// origin.
#include <QObject>
#include <QString>

class QWebEnginePage;

namespace brivana::host {

class CredentialBridge : public QObject {
  Q_OBJECT

 public:
  CredentialBridge(QWebEnginePage* page, QObject* parent);

  Q_INVOKABLE void read(int requestId);
  Q_INVOKABLE void store(int requestId, const QString& value);
  Q_INVOKABLE void forget(int requestId);

 signals:
  // ok: the store did what was asked; available: a credential store exists on this machine.
  void finished(int requestId, bool ok, const QString& value, bool available);

 private:
  bool callerIsStudio() const;
  QWebEnginePage* page_;
};

}  // namespace brivana::host
