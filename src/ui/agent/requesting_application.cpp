#include "ui/agent/app_delegate.h"

namespace vorlane::ui {

std::optional<RequestingApplication> AppDelegate::requestingApplication(int pid, const platform::ProcessTree& tree,
                                                                        const platform::DesktopEntries& entries) {
  const auto asker = tree.launchingProcessForThisProcess(pid);
  if (!asker) return std::nullopt;
  if (const auto app = entries.forExecutable(asker->executable))
    return RequestingApplication{QString::fromStdString(app->id), QString::fromStdString(app->name)};
  const std::string file = asker->executable.empty() ? asker->name : asker->executable.filename().string();
  return RequestingApplication{QString(), QString::fromStdString(file)};
}

}  // namespace vorlane::ui
