/*
 * Stands between the software-update framework and the user. The constructor starts the framework
 * with this updater as its delegate; a user's check is logged and passed on to it. Before
 * installing and relaunching, the framework calls shouldPostponeRelaunch, which counts live
 * chains: with none it lets the install go ahead, otherwise it keeps the install continuation and
 * posts askToInstall to the main queue. There, only "Install and Restart" runs the continuation.
 * NoUpdateService, which systemUpdates returns, answers each check by calling noUpdateService,
 * which logs and shows an alert.
 */
#include "ui/routing/engine_updater.h"

#include "platform/log.h"

namespace vorlane::ui {

void NoUpdateService::checkForUpdates() {
  // delegate_ stays null until start, so a check made before start does nothing.
  if (delegate_) delegate_->noUpdateService();
}

std::unique_ptr<UpdateFramework> systemUpdates() { return std::make_unique<NoUpdateService>(); }

EngineUpdater::EngineUpdater(std::function<int()> liveChains, std::unique_ptr<UpdateFramework> framework,
                             AlertPresenter& alerts, std::shared_ptr<platform::DispatchQueue> mainQueue)
    : liveChains_(std::move(liveChains)),
      framework_(std::move(framework)),
      alerts_(alerts),
      mainQueue_(std::move(mainQueue)) {
  // liveChains_ is called on every relaunch question, so an empty function is refused here with an
  // exception rather than failing later.
  if (!liveChains_) throw std::invalid_argument("the updater needs the live chain count");
  if (framework_) framework_->start(*this);
}

void EngineUpdater::checkForUpdates() {
  Log::lifecycle().notice("update: checking for a newer Vorlane");
  if (framework_) framework_->checkForUpdates();
}

std::optional<EngineUpdater::Prompt> EngineUpdater::updateInstallPrompt(int n) {
  // Zero or negative counts give no prompt, and the install then goes ahead unasked; n = 1 reads
  // "1 chain", n = 3 reads "3 chains".
  if (n < 1) return std::nullopt;
  const QString chains = n == 1 ? QStringLiteral("1 chain") : QString::number(n) + QStringLiteral(" chains");
  return Prompt{QStringLiteral("Install the update now?"),
                QStringLiteral("Vorlane is running ") + chains +
                    QStringLiteral(". Installing quits it and starts it again: for a few seconds the vocals go "
                                   "untuned — and drop out where the Engine is inserted. Quessa sends the key and "
                                   "talking mode back once it’s up.\n\nLater installs nothing now: choose Check for "
                                   "Updates again once the service is over.")};
}

bool EngineUpdater::shouldPostponeRelaunch(const AvailableUpdate& update, Continuation install) {
  const auto prompt = updateInstallPrompt(liveChains_());
  if (!prompt) {
    Log::lifecycle().notice("update: installing %{public}s", update.displayVersion.toStdString());
    // false lets the framework install and relaunch at once.
    return false;
  }
  // This may run on any thread, so the alert is posted to the main queue; prompt, update and
  // install move into the task so they outlive this call. The task captures this, so the updater
  // must outlive it. true tells the framework to wait.
  mainQueue_->async([this, prompt = *prompt, update, install = std::move(install)]() mutable {
    askToInstall(prompt.first, prompt.second, update, std::move(install));
  });
  return true;
}

void EngineUpdater::askToInstall(const QString& title, const QString& message, const AvailableUpdate& update,
                                 Continuation install) {
  AlertRequest request;
  request.message = title;
  request.informative = message;
  request.buttons = {QStringLiteral("Install and Restart"), QStringLiteral("Later")};
  request.returnButton = std::nullopt;  // installing restarts live chains: never on Return
  // Return presses nothing and Escape chooses Later (index 1), so only an explicit click on button
  // 0 installs.
  request.escapeButton = 1;
  if (alerts_.run(request).button == 0) {
    Log::lifecycle().notice("update: installing %{public}s with chains live, as asked", update.displayVersion.toStdString());
    // The continuation may be empty; then nothing runs.
    if (install) install();
    return;
  }
  // Later drops install; nothing is installed until the user checks again.
  Log::lifecycle().notice("update: %{public}s put off — chains are live", update.displayVersion.toStdString());
}

void EngineUpdater::updateAborted(const std::string& error) {
  Log::lifecycle().error("update: %{public}s", error);
}

void EngineUpdater::noUpdateService() {
  Log::lifecycle().notice("update: no update service here; Vorlane is updated by installing a newer build (make install)");
  // A click that showed nothing would look like a click that did nothing.
  AlertRequest request;
  request.message = QStringLiteral("No update service here");
  request.informative = QStringLiteral("Vorlane is updated by installing a newer build (make install).");
  alerts_.run(request);
}

}  // namespace vorlane::ui
