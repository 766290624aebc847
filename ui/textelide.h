// Captions shortened to the room they have.
#pragma once

#include <QFontMetrics>
#include <QString>

// The caption as wide as width at most. A count in brackets at its end ("Photos  (8 files)")
// stays whole and the name in front of it gives way, so that a cut caption still says how many.
QString ElideKeepingCount(const QFontMetrics& metrics, const QString& text, int width);
