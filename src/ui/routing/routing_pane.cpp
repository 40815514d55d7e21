/*
 * Owns the routing model and makes its view at most once; start and stop pass straight to the
 * model, and the destructor stops the model and deletes any view still alive, so no view keeps
 * reading a freed model.
 */
#include "ui/routing/routing_pane.h"

#include "ui/routing/routing_view.h"

namespace vorlane::ui {

// Uses the desktop's default Environment.
RoutingPane::RoutingPane(std::shared_ptr<DeviceSupervisor> supervisor, std::function<void(const Chain&)> openEditor,
                         std::function<void()> willRebuildPlugins)
    : RoutingPane(std::move(supervisor), std::move(openEditor), std::move(willRebuildPlugins),
                  RoutingModel::Environment{}) {}

RoutingPane::RoutingPane(std::shared_ptr<DeviceSupervisor> supervisor, std::function<void(const Chain&)> openEditor,
                         std::function<void()> willRebuildPlugins, RoutingModel::Environment environment)
    : model_(std::make_unique<RoutingModel>(std::move(supervisor), std::move(environment))) {
  model_->onOpenEditor = std::move(openEditor);
  model_->onWillRebuildPlugins = std::move(willRebuildPlugins);
}

RoutingPane::~RoutingPane() {
  // The model stops first so no tick or callback reaches a view being deleted.
  model_->stop();
  // A view still shown elsewhere must not outlive the model it reads.
  delete view_.data();
}

RoutingView* RoutingPane::view() const { return view_.data(); }

QWidget* RoutingPane::makeView() {
  // made_ keeps a view the window already deleted from being made again; view_ is a QPointer and
  // reads null after such a deletion, which is what is returned then.
  if (!view_ && !made_) {
    view_ = new RoutingView(*model_);
    made_ = true;
  }
  return view_;
}

}  // namespace vorlane::ui
