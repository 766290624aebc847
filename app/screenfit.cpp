#include "app/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/trace.h"
#include "dialogs/vantomirdlg.h"

namespace {

// How far below the largest fitting scale a whole-pixel one may lie.
constexpr double kWholePixelSlack = 0.95;

}  // namespace

double FitScaleFactor(double current, double devicePixelRatio, int availWidth, int availHeight, int needWidth,
                      int needHeight) {
  if (current <= 0 || devicePixelRatio <= 0 || availWidth <= 0 || availHeight <= 0 || needWidth <= 0 ||
      needHeight <= 0)
    return current;
  const double deviceWidth = std::round(availWidth * devicePixelRatio);
  const double deviceHeight = std::round(availHeight * devicePixelRatio);
  // The largest device pixels per logical pixel at which the window fits.
  const double largest = std::min(deviceWidth / needWidth, deviceHeight / needHeight);
  if (devicePixelRatio <= largest) return current;
  const long common = std::gcd(long(deviceWidth), long(deviceHeight));
  const double whole = double(common) / std::ceil(common / largest);
  const double fitting =
      whole >= largest * kWholePixelSlack ? whole : std::floor(largest * 1000.0 - 1.0) / 1000.0;
  // Qt draws widgets wrongly below one device pixel per logical pixel (parts of the window stay
  // at full size and are cut off): a screen too small even then keeps that ratio, or the lower one
  // the user asked for, and the window is fitted to the screen instead.
  const double scale = std::max(fitting, std::min(devicePixelRatio, 1.0));
  return current * scale / devicePixelRatio;
}

bool LowerScaleFactorToFitScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  // The factor the user asked for; Qt takes an unreadable one as none.
  bool readable = false;
  double current = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&readable);
  if (!readable || current <= 0) current = 1.0;
  const QRect avail = screen->availableGeometry();
  const double fitting = FitScaleFactor(current, screen->devicePixelRatio(), avail.width(), avail.height(),
                                        MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
  if (fitting == current) return false;
  TraceText(FormatText(u"Scale factor lowered from %.3f to %.3f: %d x %d available", current, fitting,
                       avail.width(), avail.height()));
  // Every digit: a whole-pixel factor must stay exactly that.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(fitting, 'g', 17));
  return true;
}
