#pragma once
// File names for the studio's downloads: what the page asks for, reduced to a plain name, and
// the first free variant of it in the downloads folder.
#include <QDir>
#include <QSet>
#include <QString>

namespace brivana::host {

// The last path component, without characters file systems refuse and without leading dots, cut
// (its extension kept) to fit a file system's 255 bytes with the web engine's ".crdownload" and a
// " (n)" after it; "download" when nothing is left. The page's name never picks a folder.
QString plainFileName(const QString& wanted);

// "name.ext" when no file has it, else "name (1).ext", "name (2).ext"…; names in `taken`
// (downloads being written) count as used. Empty when none is free.
QString freeFileName(const QDir& dir, const QString& name, const QSet<QString>& taken);

}  // namespace brivana::host
