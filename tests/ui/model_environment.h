#pragma once

// The routing model's surroundings in tests: the test's main queue, plug-ins and
// alerts, and menus recorded in `shown` instead of popped up.

#include <QMenu>
#include <memory>

#include "ui/routing/routing_model.h"

namespace vorlane::ui::testing {

inline RoutingModel::Environment modelEnvironment(std::shared_ptr<platform::DispatchQueue> mainQueue,
                                                  const platform::au::ComponentRegistry& registry,
                                                  AlertPresenter& alerts, QMenu*& shown) {
  RoutingModel::Environment env;
  env.mainQueue = std::move(mainQueue);
  env.registry = &registry;
  env.alerts = &alerts;
  env.popUp = [&shown](QMenu& menu) { shown = &menu; };
  return env;
}

}  // namespace vorlane::ui::testing
