#pragma once

// What the routing window's header, the status menu and the status item's tooltip say
// while config.json could not be read or an edit could not be written to it, and once
// a copy of an earlier config.json has been kept beside it.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "supervisor/published_state.h"

namespace vorlane::ui {

struct ConfigWarning {
  QString text;         // short enough to stand whole in the header at the window's default size
  QString toolTip;      // the same with its reason
  QStringList lines;    // every line of `configWarningLines`, for the health text's tooltip
  QStringList shorter;  // shorter forms of `text`, longest first, where it does not fit whole
};

// The header's one warning, by rank: changes that are not saved, then a file that
// could not be read, then the newest copy kept of an earlier file. Empty when there
// is none. The copy's warning is cut at its start, never in the copy's name.
ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot);

// One config line of the status menu and what it stands for.
struct ConfigLine {
  enum class Kind { notSaved, unreadable, kept };
  Kind kind;
  std::string copy;  // a kept copy's name
  QString text;
};

// The status menu's and the tooltip's lines, each with its reason: changes not saved,
// the file that could not be read, then one line per kept copy, oldest first.
std::vector<ConfigLine> configLines(const SupervisorSnapshot& snapshot);
QStringList configWarningLines(const SupervisorSnapshot& snapshot);

// What a line that was shown as `line` says under `snapshot`: its text now while what
// it stands for holds (a reason may have changed), else that it holds no more. A menu
// held open keeps its lines and says this on each.
QString configLineNow(const ConfigLine& line, const SupervisorSnapshot& snapshot);

}  // namespace vorlane::ui
