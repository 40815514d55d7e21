#include "ui/common/config_warning.h"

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
  if (snapshot.saveFailure) return {notSaved(), notSavedWithReason(*snapshot.saveFailure), {}};
  if (snapshot.configFault)
    return {QString::fromStdString(snapshot.configFault->summary()),
            QString::fromStdString(snapshot.configFault->summaryWithReason()), {}};
  if (!snapshot.keptConfigCopies.empty()) {
    const QString newest = keptAs(snapshot.keptConfigCopies.back());
    return {newest, newest, {}};
  }
  return {};
}

}  // namespace

ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot) {
  ConfigWarning warning = headerText(snapshot);
  warning.lines = configWarningLines(snapshot);
  return warning;
}

QStringList configWarningLines(const SupervisorSnapshot& snapshot) {
  QStringList lines;
  if (snapshot.saveFailure) lines << notSavedWithReason(*snapshot.saveFailure);
  if (snapshot.configFault) lines << QString::fromStdString(snapshot.configFault->summaryWithReason());
  for (const std::string& name : snapshot.keptConfigCopies) lines << keptAs(name);
  return lines;
}

}  // namespace vorlane::ui
