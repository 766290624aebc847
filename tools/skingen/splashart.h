// The start-up splash picture "Other/Splash.bmp": 720 x 500, with the skip button at
// (91, 364)-(345, 433), the help button at (373, 364)-(626, 433) and a dark box for the
// countdown digit at (210, 458)-(227, 486), where the program's splash expects them.
#pragma once

#include <QImage>

namespace skinart {

QImage SplashPicture();

}  // namespace skinart
