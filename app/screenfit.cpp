#include "app/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/trace.h"
#include "dialogs/vantomirdlg.h"

double FitScaleFactor(double current, int availWidth, int availHeight, int needWidth, int needHeight) {
  if (current <= 0 || availWidth <= 0 || availHeight <= 0 || needWidth <= 0 || needHeight <= 0)
    return current;
  const double ratio = std::min(double(availWidth) / needWidth, double(availHeight) / needHeight);
  if (ratio >= 1) return current;
  return std::floor(current * ratio * 1000.0 - 1.0) / 1000.0;
}

bool LowerScaleFactorToFitScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  // The factor the user asked for; Qt takes an unreadable one as none.
  bool readable = false;
  double current = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&readable);
  if (!readable || current <= 0) current = 1.0;
  const QRect avail = screen->availableGeometry();
  const double fitting =
      FitScaleFactor(current, avail.width(), avail.height(), MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
  if (fitting == current) return false;
  TraceText(FormatText(u"Scale factor lowered from %.3f to %.3f: %d x %d available", current, fitting,
                       avail.width(), avail.height()));
  qputenv("QT_SCALE_FACTOR", QByteArray::number(fitting, 'f', 3));
  return true;
}
