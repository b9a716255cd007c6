#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "download_names.h"

namespace brivana::host {
namespace {

TEST(DownloadNames, ThePagesNameIsReducedToAPlainFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"brivana-1700000000000.png", "brivana-1700000000000.png"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.webm", "evil.webm"},
      {"a:b*c?.png", "a_b_c_.png"},
      {"line\nbreak.png", "line_break.png"},
      {"trailing. . ", "trailing"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (const auto& [wanted, plain] : cases)
    EXPECT_EQ(plainFileName(QString::fromUtf8(wanted)).toStdString(), plain) << wanted;
}

TEST(DownloadNames, ALongNameIsCutToFitWithItsExtensionAndWholeCharacters) {
  const auto bytes = [](const QString& name) { return name.toUtf8().size(); };
  struct Case {
    QString wanted;
    QString start, end;
  } cases[] = {
      {QString(300, 'a') + ".webm", "aaaa", "a.webm"},  // 304 characters
      {QString(200, QChar(0x00e9)) + ".png", QString(2, QChar(0x00e9)), QString(QChar(0x00e9)) + ".png"},
      {QString(100, 'b') + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(60) + ".png", "bbbb",
       QString::fromUtf8("\xF0\x9F\x98\x80.png")},
      {"clip." + QString(300, 'x'), "clip.", "xxx"},  // no extension of a sensible length to keep
      {QString(235, 'c') + " . .png", "cccc", "c.png"},  // the cut does not leave dots or spaces before it
  };
  for (const auto& c : cases) {
    const QString plain = plainFileName(c.wanted);
    EXPECT_LE(bytes(plain), 237) << plain.toStdString();  // 255 with " (9999)" and ".crdownload" after it
    EXPECT_GE(bytes(plain), 229) << plain.toStdString();
    EXPECT_TRUE(plain.startsWith(c.start) && plain.endsWith(c.end)) << plain.toStdString();
    EXPECT_EQ(QString::fromUtf8(plain.toUtf8()), plain) << plain.toStdString();  // no half characters
  }
  EXPECT_EQ(plainFileName(QString(237, 'd')), QString(237, 'd'));  // one that fits is kept
}

TEST(DownloadNames, AnExistingFileIsNeverOverwritten) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDir dir(folder.path());
  const auto make = [&](const QString& name) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  const auto free = [&](const char* name, const QSet<QString>& taken = {}) {
    return freeFileName(dir, QString::fromUtf8(name), taken).toStdString();
  };

  EXPECT_EQ(free("brivana-1.png"), "brivana-1.png");
  make("brivana-1.png");
  EXPECT_EQ(free("brivana-1.png"), "brivana-1 (1).png");
  make("brivana-1 (1).png");
  EXPECT_EQ(free("brivana-1.png"), "brivana-1 (2).png");
  // A download still being written holds its name.
  EXPECT_EQ(free("brivana-1.png", {"brivana-1 (2).png"}), "brivana-1 (3).png");
  // A folder of that name counts as well; a name without an extension gets the suffix at its end.
  ASSERT_TRUE(dir.mkdir("clip"));
  EXPECT_EQ(free("clip"), "clip (1)");
  EXPECT_EQ(free("archive.tar.gz"), "archive.tar.gz");
  make("archive.tar.gz");
  EXPECT_EQ(free("archive.tar.gz"), "archive.tar (1).gz");
}

}  // namespace
}  // namespace brivana::host
