#pragma once

// What the row tests read off widgets: colours within one step of rounding, and
// the names of the symbols a widget shows.

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/common/symbols.h"

namespace vorlane::ui::testing {

inline bool same(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
         std::abs(a.blue() - b.blue()) <= 1;
}

inline std::vector<std::string> symbols(QWidget* widget) {
  std::vector<std::string> out;
  for (QLabel* label : widget->findChildren<QLabel*>())
    if (!Symbols::nameOf(label).isEmpty()) out.push_back(Symbols::nameOf(label).toStdString());
  return out;
}

}  // namespace vorlane::ui::testing
