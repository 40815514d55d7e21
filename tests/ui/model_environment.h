#pragma once

// The routing model's surroundings in tests: the test's main queue and plug-ins, with
// Qt's own dialogs and menus popped up for real as on the desktop, or with the test's
// alerts and menus recorded in `shown` instead of popped up.

#include <QMenu>
#include <memory>

#include "ui/routing/routing_model.h"

namespace vorlane::ui::testing {

inline RoutingModel::Environment desktopModelEnvironment(std::shared_ptr<platform::DispatchQueue> mainQueue,
                                                         const platform::au::ComponentRegistry& registry) {
  RoutingModel::Environment env;
  env.mainQueue = std::move(mainQueue);
  env.registry = &registry;
  return env;
}

inline RoutingModel::Environment modelEnvironment(std::shared_ptr<platform::DispatchQueue> mainQueue,
                                                  const platform::au::ComponentRegistry& registry,
                                                  AlertPresenter& alerts, QMenu*& shown) {
  RoutingModel::Environment env = desktopModelEnvironment(std::move(mainQueue), registry);
  env.alerts = &alerts;
  env.popUp = [&shown](QMenu& menu) { shown = &menu; };
  return env;
}

}  // namespace vorlane::ui::testing
