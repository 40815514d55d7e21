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

}  // namespace

ConfigWarning headerConfigWarning(const SupervisorSnapshot& snapshot) {
  if (snapshot.saveFailure) return {notSaved(), notSavedWithReason(*snapshot.saveFailure)};
  if (snapshot.configFault)
    return {QString::fromStdString(snapshot.configFault->summary()),
            QString::fromStdString(snapshot.configFault->summaryWithReason())};
  return {};
}

QStringList configWarningLines(const SupervisorSnapshot& snapshot) {
  QStringList lines;
  if (snapshot.saveFailure) lines << notSavedWithReason(*snapshot.saveFailure);
  if (snapshot.configFault) lines << QString::fromStdString(snapshot.configFault->summaryWithReason());
  return lines;
}

}  // namespace vorlane::ui
