// Start-up scale fitting: a scale factor so large that the smallest main window would not fit
// the screen is lowered, so that every control stays on the screen.
#pragma once

// The global scale factor (QT_SCALE_FACTOR, now current) at which an available area of
// availWidth x availHeight logical pixels, at devicePixelRatio device pixels each, holds a
// window of needWidth x needHeight: current itself when it already does. A lowered factor is
// one at which the area is a whole number of logical pixels each way, so a maximised window
// covers it to the last pixel, when such a factor lies within 5% of the largest that fits;
// else that largest less a thousandth, so rounding cannot lose a pixel. Never below one device
// pixel per logical pixel (unless the current factor already is).
double FitScaleFactor(double current, double devicePixelRatio, int availWidth, int availHeight, int needWidth,
                      int needHeight);

// With the application object made: when the smallest main window does not fit the primary
// screen's available area, sets QT_SCALE_FACTOR to the fitting factor and returns true; the
// application object must then be made again to take it.
bool LowerScaleFactorToFitScreen();
