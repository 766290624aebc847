// The program: a QApplication around the application object's start-up road.
#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "app/vantomirapp.h"

int main(int argc, char** argv) {
  QApplication qtApp(argc, argv);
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
