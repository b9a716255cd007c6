#include "download_names.h"

#include <QFileInfo>

namespace brivana::host {

namespace {
constexpr int kMaxVariants = 9999;
// File systems take at most 255 bytes a name. The web engine writes a download under its name with
// ".crdownload" after it first, and " (9999)" must fit too.
constexpr qsizetype kMaxNameBytes = 255 - 11 - 7;
constexpr qsizetype kMaxExtensionChars = 16;

qsizetype utf8Bytes(const QString& text) { return text.toUtf8().size(); }

// The name cut to fit, its extension kept; never splits a character.
QString fitted(const QString& name) {
  if (utf8Bytes(name) <= kMaxNameBytes) return name;
  const qsizetype dot = name.lastIndexOf('.');
  const QString extension = dot > 0 && name.size() - dot <= kMaxExtensionChars ? name.mid(dot) : QString();
  const QString stem = name.left(name.size() - extension.size());
  const qsizetype budget = kMaxNameBytes - utf8Bytes(extension);
  qsizetype end = 0, used = 0;
  while (end < stem.size()) {
    const bool pair = stem[end].isHighSurrogate() && end + 1 < stem.size() && stem[end + 1].isLowSurrogate();
    const qsizetype step = pair ? 2 : 1;
    const qsizetype bytes = utf8Bytes(stem.mid(end, step));
    if (used + bytes > budget) break;
    used += bytes;
    end += step;
  }
  QString cut = stem.left(end);
  while (cut.endsWith('.') || cut.endsWith(' ')) cut.chop(1);
  return cut + extension;
}
}  // namespace

QString plainFileName(const QString& wanted) {
  QString name = wanted.mid(std::max(wanted.lastIndexOf('/'), wanted.lastIndexOf('\\')) + 1);
  for (QChar& c : name)
    if (c.unicode() < 0x20 || QStringLiteral(":*?\"<>|").contains(c)) c = '_';
  name = name.trimmed();
  while (name.startsWith('.')) name.remove(0, 1);
  while (name.endsWith('.') || name.endsWith(' ')) name.chop(1);
  return name.isEmpty() ? QStringLiteral("download") : fitted(name);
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
