#pragma once

// What the routing window's header, the status menu and the status item's tooltip say
// while config.json could not be read or an edit could not be written to it, and once
// a copy of an earlier config.json has been kept beside it.

#include <QString>
#include <QStringList>

#include "supervisor/published_state.h"

namespace vorlane::ui {

struct ConfigWarning {
  QString text;       // short enough to stand whole in the header at the window's default size
  QString toolTip;    // the same with its reason
  QStringList lines;  // every line of `configWarningLines`, for the health text's tooltip
};

// The header's one warning, by rank: changes that are not saved, then a file that
// could not be read, then the newest copy kept of an earlier file. Empty when there
// is none.
ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot);

// The status menu's and the tooltip's lines, each with its reason: changes not saved,
// the file that could not be read, then one line per kept copy, oldest first.
QStringList configWarningLines(const SupervisorSnapshot& snapshot);

}  // namespace vorlane::ui
