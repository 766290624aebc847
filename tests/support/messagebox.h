// Finding and answering the program-wide message box from a test's event loop (user-interface
// tests only).
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>

#include "dialogs/messagedlg.h"

namespace testsupport {

// Set on a window between a test's click on one of its buttons and the click itself: a box
// already answered is not the next one, however late a loaded machine delivers the click (once
// clicked, an answered box is hidden at once, before its loop ends).
inline constexpr char kClickPending[] = "vantomirTestClickPending";

// The program-wide message box that waits for an answer, if one does.
inline CMessageDlg* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = dynamic_cast<CMessageDlg*>(w);
        box && box->IsInModalLoop() && box->isVisible() && !box->property(kClickPending).toBool())
      return box;
  return nullptr;
}

// Acts on the message box as soon as it is up.
inline void WhenBoxOpens(std::function<void(CMessageDlg*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (CMessageDlg* box = OpenBox()) {
      timer->stop();
      timer->deleteLater();
      act(box);
    }
  });
  timer->start(5);
}

}  // namespace testsupport
