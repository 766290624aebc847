// The program: a QApplication around the application object's start-up road.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/screenfit.h"
#include "app/vantomirapp.h"
#include "platform/runtimefolder.h"

namespace {

// QApplication takes the options it knows out of the arguments it is given: each one made gets
// a fresh copy of them all.
struct QtArguments {
  QtArguments(int argc, char** argv) : count(argc), values(argv, argv + argc + 1) {}
  int count;
  std::vector<char*> values;
};

}  // namespace

int main(int argc, char** argv) {
  UsePrivateRuntimeFolder();
  auto args = std::make_unique<QtArguments>(argc, argv);
  auto qtApp = std::make_unique<QApplication>(args->count, args->values.data());
  // A scale too large for the screen is only known once there is a screen to ask.
  if (LowerScaleFactorToFitScreen()) {
    qtApp.reset();
    args = std::make_unique<QtArguments>(argc, argv);
    qtApp = std::make_unique<QApplication>(args->count, args->values.data());
  }
  CVantomirApp& app = TheApp();
  app.InitInstance();
  const int code = app.ExitInstance();
  // A job that did not stop in time may still use shared objects: end without destroying them.
  if (app.LeftJobsRunning()) {
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
