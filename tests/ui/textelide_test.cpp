// Captions shortened to their room keep the count they end with.
#include "ui/textelide.h"

#include <gtest/gtest.h>

#include <QFont>

// Each case is checked three ways below: the shown caption fits its width, ends as expected, and
// equals the input only when marked whole.
TEST(TextElide, ACutCaptionKeepsItsCount) {
  QFont font;
  font.setPixelSize(13);
  const QFontMetrics m(font);
  const QString photos = QStringLiteral("Photos     (8 files)");
  // Here the count follows a bracketed place, so the kept ending must be the last bracketed group,
  // not the first.
  const QString root = QStringLiteral("NEWNTFS Existing files (ntfs-reformatted.img)  (1 file)");
  const struct {
    const char* what;
    QString text;
    int width;
    QString expectedEnd;  // how the shown caption ends
    // True only when the caption is shown unchanged.
    bool whole;
  } cases[] = {
      {"room enough: unchanged", photos, m.horizontalAdvance(photos), photos, true},
      {"the name gives way", photos, m.horizontalAdvance(QStringLiteral("Pho… (8 files)")) + 2,
       QStringLiteral("… (8 files)"), false},
      {"the count after a bracketed place", root, m.horizontalAdvance(root) / 2, QStringLiteral("… (1 file)"),
       false},
      {"too narrow for a name and the count: cut at the end", photos,
       m.horizontalAdvance(QStringLiteral("(8 fi")), QStringLiteral("…"), false},
      {"no count: cut at the end", QStringLiteral("Unallocated space at 1.12(GB), size 2.00(GB)"), 80,
       QStringLiteral("…"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = ElideKeepingCount(m, c.text, c.width);
    // The uncut case passes too, since its width is exactly its own advance.
    EXPECT_LE(m.horizontalAdvance(shown), c.width) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.expectedEnd)) << shown.toStdString();
    // An unchanged caption counts as whole, so every cut one must differ from its input.
    EXPECT_EQ(shown == c.text, c.whole) << shown.toStdString();
  }
}
