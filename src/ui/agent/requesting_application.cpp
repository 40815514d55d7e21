/*
 * Names the process that sent a URL. If a desktop entry matches its program file, the entry's id
 * and name are used. Otherwise the name is the file's name, or the process name when no file is
 * known, and the bundle identifier stays empty.
 */
#include "ui/agent/app_delegate.h"

namespace vorlane::ui {

RequestingApplication AppDelegate::requestingApplication(const platform::ProcessInfo& asker,
                                                         const platform::DesktopEntries& entries) {
  RequestingApplication app;
  if (const auto entry = entries.forExecutable(asker.executable)) {
    app.bundleIdentifier = QString::fromStdString(entry->id);
    app.localizedName = QString::fromStdString(entry->name);
    return app;
  }
  const std::string file = asker.executable.empty() ? asker.name : asker.executable.filename().string();
  app.localizedName = QString::fromStdString(file);
  return app;
}

}  // namespace vorlane::ui
