#include "software_rendering.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QString>

namespace brivana::host {

void drawInSoftwareWithoutGpu() {
#if defined(Q_OS_LINUX)
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  bool software = true;
  if (context.create() && context.makeCurrent(&surface)) {
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString name = QString::fromLatin1(renderer ? renderer : "").toLower();
    software = name.isEmpty() || name.contains("llvmpipe") || name.contains("softpipe") ||
               name.contains("swiftshader") || name.contains("software");
    context.doneCurrent();
  }
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

}  // namespace brivana::host
