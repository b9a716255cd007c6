#include "download_names.h"

#include <QFileInfo>

namespace brivana::host {

namespace {
constexpr int kMaxVariants = 9999;
}

QString plainFileName(const QString& wanted) {
  QString name = wanted.mid(std::max(wanted.lastIndexOf('/'), wanted.lastIndexOf('\\')) + 1);
  for (QChar& c : name)
    if (c.unicode() < 0x20 || QStringLiteral(":*?\"<>|").contains(c)) c = '_';
  name = name.trimmed();
  while (name.startsWith('.')) name.remove(0, 1);
  while (name.endsWith('.') || name.endsWith(' ')) name.chop(1);
  return name.isEmpty() ? QStringLiteral("download") : name;
}

QString freeFileName(const QDir& dir, const QString& name, const QSet<QString>& taken) {
  const qsizetype dot = name.lastIndexOf('.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  for (int n = 0; n <= kMaxVariants; ++n) {
    const QString candidate = n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    // A dangling link is a name in use too.
    const QFileInfo info(dir.filePath(candidate));
    if (!info.exists() && !info.isSymLink() && !taken.contains(candidate)) return candidate;
  }
  return {};
}

}  // namespace brivana::host
