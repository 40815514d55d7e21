/*
 * Keeps components with their factories in insertion order under one mutex; each lookup copies out
 * what it needs so that no factory or caller code runs while the lock is held. instantiate takes
 * the first matching entry, so an earlier registration wins over a later one that matches the same
 * query.
 */
#include "platform/au/component_registry.h"

namespace vorlane::platform::au {

void ComponentRegistry::add(Component component, ComponentFactory factory) {
  std::lock_guard g(mutex_);
  // Factories are shared pointers so instantiate can keep one alive after the lock is released,
  // even if entries_ grows meanwhile.
  entries_.push_back({std::move(component), std::make_shared<const ComponentFactory>(std::move(factory))});
}

std::vector<Component> ComponentRegistry::componentsMatching(const ComponentDescription& query) const {
  std::lock_guard g(mutex_);
  std::vector<Component> out;
  for (const auto& e : entries_)
    if (e.component.description.matches(query)) out.push_back(e.component);
  return out;
}

void ComponentRegistry::instantiate(const ComponentDescription& description, InstantiateCompletion completion) const {
  std::shared_ptr<const ComponentFactory> factory;
  {
    std::lock_guard g(mutex_);
    for (const auto& e : entries_)
      if (e.component.description.matches(description)) {
        factory = e.factory;
        break;
      }
  }
  // The factory runs outside the lock: it may call back into the registry.
  if (!factory) {
    // The error names the query's type, subtype and manufacturer as four-character text.
    completion(nullptr, Error{kErrFailedInitialization, "no component matches " + fourCCText(description.type) + "/" +
                                                            fourCCText(description.subtype) + "/" +
                                                            fourCCText(description.manufacturer)});
    return;
  }
  (*factory)(description, std::move(completion));
}

}  // namespace vorlane::platform::au
