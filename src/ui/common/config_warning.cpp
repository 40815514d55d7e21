/*
 * Turns the config state of a supervisor snapshot into the words the UI shows. That state is a
 * failed save, an unreadable file and the earlier copies kept. headerConfigWarning takes one
 * ranked warning from headerText and adds every line from configWarningLines, which only flattens
 * configLines. configLineNow rebuilds the lines from a newer snapshot and matches an earlier shown
 * line by kind and copy name. That way a menu held open can refresh its text or say the condition
 * is gone.
 */
#include "ui/common/config_warning.h"

#include <algorithm>

namespace vorlane::ui {

namespace {

const QString& notSaved() {
  static const QString text = QStringLiteral("changes to config.json are not saved");
  return text;
}

QString notSavedWithReason(const std::string& why) {
  return notSaved() + QStringLiteral(" (") + QString::fromStdString(why) + QStringLiteral(")");
}

QString keptAs(const std::string& name) {
  return QStringLiteral("the earlier config.json is kept as ") + QString::fromStdString(name);
}

ConfigWarning headerText(const SupervisorSnapshot& snapshot) {
  // A failed save outranks everything: the header shows the bare phrase and only the tooltip adds
  // the reason. The shorter forms stay empty, so the label just elides.
  if (snapshot.saveFailure) return {notSaved(), notSavedWithReason(*snapshot.saveFailure), {}, {}};
  if (snapshot.configFault)
    return {QString::fromStdString(snapshot.configFault->summary()),
            QString::fromStdString(snapshot.configFault->summaryWithReason()), {}, {}};
  // back() is the newest copy, since the list runs oldest first. For a copy "old.json" the text is
  // "the earlier config.json is kept as old.json", with shorter forms "…kept as old.json" then
  // "…old.json".
  if (!snapshot.keptConfigCopies.empty()) {
    const QString name = QString::fromStdString(snapshot.keptConfigCopies.back());
    const QString newest = keptAs(snapshot.keptConfigCopies.back());
    // The name is what the user looks for on disk: the words before it go first.
    return {newest, newest, {}, {QStringLiteral("…kept as ") + name, QStringLiteral("…") + name}};
  }
  return {};
}

}  // namespace

ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot) {
  ConfigWarning warning = headerText(snapshot);
  warning.lines = configWarningLines(snapshot);
  return warning;
}

std::vector<ConfigLine> configLines(const SupervisorSnapshot& snapshot) {
  std::vector<ConfigLine> lines;
  if (snapshot.saveFailure) lines.push_back({ConfigLine::Kind::notSaved, {}, notSavedWithReason(*snapshot.saveFailure)});
  if (snapshot.configFault)
    lines.push_back(
        {ConfigLine::Kind::unreadable, {}, QString::fromStdString(snapshot.configFault->summaryWithReason())});
  for (const std::string& name : snapshot.keptConfigCopies) lines.push_back({ConfigLine::Kind::kept, name, keptAs(name)});
  return lines;
}

QStringList configWarningLines(const SupervisorSnapshot& snapshot) {
  QStringList texts;
  for (const ConfigLine& line : configLines(snapshot)) texts << line.text;
  return texts;
}

QString configLineNow(const ConfigLine& line, const SupervisorSnapshot& snapshot) {
  const auto now = configLines(snapshot);
  // Matched by kind and copy name, not text, so a line whose reason changed still counts as the
  // same line.
  const auto same = std::find_if(now.begin(), now.end(), [&line](const ConfigLine& l) {
    return l.kind == line.kind && l.copy == line.copy;
  });
  if (same != now.end()) return same->text;
  // Reached only when what the line stood for no longer holds in `snapshot`.
  switch (line.kind) {
    case ConfigLine::Kind::notSaved: return QStringLiteral("changes to config.json are saved");
    case ConfigLine::Kind::unreadable: return QStringLiteral("config.json can be read now");
    case ConfigLine::Kind::kept: return QString::fromStdString(line.copy) + QStringLiteral(" is no longer there");
  }
  // Reached only for a kind outside the enum's three values.
  return line.text;
}

}  // namespace vorlane::ui
