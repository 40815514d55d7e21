/*
 * Opens the routing window at most once. The first call builds a pane over the delegate's
 * supervisor and callbacks, or over nothing when there is no delegate, and hands it to a window
 * controller. Later calls only show that controller. The controller's close callback drops both,
 * so the next call builds a new window.
 */
#include "ui/routing/routing_window.h"

#include "ui/agent/app_delegate.h"
#include "ui/routing/main_window.h"
#include "ui/routing/routing_pane.h"

namespace vorlane::ui {

RoutingWindow::RoutingWindow(RoutingModel::Environment environment) : environment_(std::move(environment)) {}

RoutingWindow::~RoutingWindow() = default;

void RoutingWindow::show(const std::shared_ptr<AppDelegate>& delegate) {
  if (!controller_) {
    std::shared_ptr<DeviceSupervisor> supervisor;
    if (delegate && delegate->agent()) supervisor = delegate->agent()->supervisor();
    auto pane = std::make_unique<RoutingPane>(std::move(supervisor),
                                              delegate ? delegate->openEditorCallback() : nullptr,
                                              delegate ? delegate->willRebuildPluginsCallback() : nullptr,
                                              environment_);
    pane_ = pane.get();
    controller_ = std::make_unique<MainWindowController>(
        std::move(pane),
        [this] {
          // pane_ points into the controller, so it is cleared together with it; isOpen() then
          // reports false.
          pane_ = nullptr;
          controller_.reset();
        },
        delegate ? delegate->appMenuActions() : AppMenu::Actions{});
  }
  controller_->show();
}

}  // namespace vorlane::ui
