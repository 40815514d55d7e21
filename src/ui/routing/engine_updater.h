#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch.h"
#include "ui/common/alert.h"

namespace vorlane::ui {

// One update the framework has downloaded.
struct AvailableUpdate {
  QString displayVersion;
};

class EngineUpdater;

// The software-update framework, as far as the agent needs it: it is started with
// the updater as its delegate and asked to look for updates; it asks the updater
// before it installs and relaunches, and tells it when an update stopped.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  virtual void start(EngineUpdater& delegate) = 0;
  virtual void checkForUpdates() = 0;
};

// Linux: no service hands out newer builds (the agent is installed from a build with
// `make install`, not from a package), so a check has nothing to look for and the
// updater says so.
class NoUpdateService final : public UpdateFramework {
 public:
  void start(EngineUpdater& delegate) override { delegate_ = &delegate; }
  void checkForUpdates() override;

 private:
  EngineUpdater* delegate_ = nullptr;
};

// The framework this system updates through.
std::unique_ptr<UpdateFramework> systemUpdates();

// Asks before an update restarts the agent while chains carry live audio.
class EngineUpdater {
 public:
  using Continuation = std::function<void()>;
  using Prompt = std::pair<QString, QString>;  // title, message

  EngineUpdater(std::function<int()> liveChains, std::unique_ptr<UpdateFramework> framework, AlertPresenter& alerts,
                std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());

  // A check the user asked for.
  void checkForUpdates();
  // The framework's question before installing and relaunching (any thread): true
  // means the updater keeps `install` and decides later.
  bool shouldPostponeRelaunch(const AvailableUpdate& update, Continuation install);
  // Main thread: asks the user; "Install and Restart" runs `install`, "Later" drops it.
  void askToInstall(const QString& title, const QString& message, const AvailableUpdate& update, Continuation install);
  void updateAborted(const std::string& error);
  // The framework has no service to ask: logged, and told to whoever can be asked.
  void noUpdateService();

  // The question for `liveChains` chains carrying audio; none below 1.
  static std::optional<Prompt> updateInstallPrompt(int liveChains);

 private:
  std::function<int()> liveChains_;
  std::unique_ptr<UpdateFramework> framework_;
  AlertPresenter& alerts_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
};

}  // namespace vorlane::ui
