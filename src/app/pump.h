// Runs the GUI event loop until a condition holds, for tools and tests that drive the window
// from outside.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace torvex::app {

// False when `ms` passed before `done` held.
template <typename Done>
bool Pump(Done done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace torvex::app
