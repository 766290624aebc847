#include "ui/textelide.h"

QString ElideKeepingCount(const QFontMetrics& metrics, const QString& text, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
  if (open > 0 && text.endsWith(QLatin1Char(')'))) {
    const QString count = QLatin1Char(' ') + text.mid(open + 1);
    QString name = text.left(open);
    while (name.endsWith(QLatin1Char(' '))) name.chop(1);
    // Only with room for a little of the name as well; else the whole caption is cut as usual.
    const int room = width - metrics.horizontalAdvance(count);
    if (!name.isEmpty() && room >= 3 * metrics.horizontalAdvance(QChar(0x2026)))
      return metrics.elidedText(name, Qt::ElideRight, room) + count;
  }
  return metrics.elidedText(text, Qt::ElideRight, width);
}
