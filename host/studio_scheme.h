#pragma once
// The app's own origin, brivana://studio, served from the asset table.
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "asset_table.h"

namespace brivana::host {

inline constexpr char kScheme[] = "brivana";
inline constexpr char kHost[] = "studio";
inline constexpr char kWebChannelScriptPath[] = "/qtwebchannel/qwebchannel.js";

// Must run before the application object exists.
void registerStudioScheme();

// The studio's own origin: what camera, microphone and the host's channel are offered to.
bool isStudioOrigin(const QUrl& url);

class StudioSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  StudioSchemeHandler(AssetTable table, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  AssetTable table_;
};

}  // namespace brivana::host
