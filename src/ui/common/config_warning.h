#pragma once

// What the routing window's header, the status menu and the status item's tooltip say
// while config.json could not be read or an edit could not be written to it.

#include <QString>
#include <QStringList>

#include "supervisor/published_state.h"

namespace vorlane::ui {

struct ConfigWarning {
  QString text;     // short enough to stand whole in the header at the window's default size
  QString toolTip;  // the same with its reason
};

// The header's one warning: changes that are not saved before a file that could not
// be read. Empty when there is none.
ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot);

// The status menu's and the tooltip's lines, each with its reason, in the same order.
QStringList configWarningLines(const SupervisorSnapshot& snapshot);

}  // namespace vorlane::ui
