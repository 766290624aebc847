// Start-up scale fitting: a scale factor so large that the smallest main window would not fit
// the screen is lowered, so that every control stays on the screen.
#pragma once

// The global scale factor at which an area of availWidth x availHeight pixels (measured at the
// factor current) holds a window of needWidth x needHeight: current itself when it already
// does, else lowered to a thousandth below the exact ratio, so rounding cannot lose a pixel.
double FitScaleFactor(double current, int availWidth, int availHeight, int needWidth, int needHeight);

// With the application object made: when the smallest main window does not fit the primary
// screen's available area, sets QT_SCALE_FACTOR to the fitting factor and returns true; the
// application object must then be made again to take it.
bool LowerScaleFactorToFitScreen();
