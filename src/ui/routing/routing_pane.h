#pragma once

// The routing window's content: the routing model and the view that shows it. The main
// window makes one per opening, starts the model when it opens and stops it when it closes.

#include <QPointer>
#include <functional>
#include <memory>

#include "model/chain.h"
#include "ui/routing/main_window.h"
#include "ui/routing/routing_model.h"

namespace vorlane::ui {

class RoutingView;

class RoutingPane final : public WindowPane {
 public:
  // `supervisor` may be none (the model then changes nothing).
  RoutingPane(std::shared_ptr<DeviceSupervisor> supervisor, std::function<void(const Chain&)> openEditor,
              std::function<void()> willRebuildPlugins);
  RoutingPane(std::shared_ptr<DeviceSupervisor> supervisor, std::function<void(const Chain&)> openEditor,
              std::function<void()> willRebuildPlugins, RoutingModel::Environment environment);
  ~RoutingPane() override;

  // The view, made once; the window takes it over.
  QWidget* makeView() override;
  void start() override { model_->start(); }
  void stop() override { model_->stop(); }

  RoutingModel& model() { return *model_; }
  RoutingView* view() const;

 private:
  std::unique_ptr<RoutingModel> model_;
  QPointer<RoutingView> view_;
  bool made_ = false;
};

}  // namespace vorlane::ui
