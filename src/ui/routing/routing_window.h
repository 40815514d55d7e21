#pragma once

// The routing window as the agent opens it: one at most, its pane over the delegate's
// supervisor, its rows opening the delegate's plug-in editors and closing them before a
// rebuild; dropped when it closes.

#include <memory>

#include "ui/routing/routing_model.h"

namespace vorlane::ui {

class AppDelegate;
class MainWindowController;
class RoutingPane;

class RoutingWindow final {
 public:
  // `environment` is what the pane's model reaches besides the supervisor; left as it
  // is, the desktop's.
  explicit RoutingWindow(RoutingModel::Environment environment = {});
  ~RoutingWindow();
  RoutingWindow(const RoutingWindow&) = delete;
  RoutingWindow& operator=(const RoutingWindow&) = delete;

  // Opens the window over `delegate` (none: a window that changes nothing), or brings
  // the open one to the front.
  void show(const std::shared_ptr<AppDelegate>& delegate);
  bool isOpen() const { return controller_ != nullptr; }

  MainWindowController* controller() const { return controller_.get(); }
  // The open window's pane; none while it is closed.
  RoutingPane* pane() const { return pane_; }

 private:
  RoutingModel::Environment environment_;
  std::unique_ptr<MainWindowController> controller_;
  RoutingPane* pane_ = nullptr;  // owned by the controller
};

}  // namespace vorlane::ui
