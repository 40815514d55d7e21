#pragma once

#include <QApplication>

namespace vorlane::ui::testing {

// The test program's one QApplication, made on first use and never destroyed (Qt's
// input devices must outlive the exit handlers); reused when another test made it.
inline QApplication& testApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "vorlane-ui-test";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

}  // namespace vorlane::ui::testing
