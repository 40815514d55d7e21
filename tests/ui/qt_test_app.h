#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "ui/common/palette.h"

namespace vorlane::ui::testing {

// The test program's one application object, made on first use. Never destroyed:
// Qt's input devices must outlive the exit handlers.
inline QApplication& testApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "vorlane-ui-test";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);
  Palette::applyApplicationStyle();  // as the agent's application is styled
  return *application;
}

// Runs Qt's event loop until `done` holds or `giveUpMs` pass; returns done().
inline bool runEventsUntil(const std::function<bool()>& done, int giveUpMs = 10000) {
  testApp();
  QEventLoop loop;
  QTimer poll, giveUp;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  giveUp.start(giveUpMs);
  if (!done()) loop.exec();
  return done();
}

}  // namespace vorlane::ui::testing
