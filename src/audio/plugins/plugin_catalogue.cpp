/*
 * Lists the registry's components for the hosted types and orders them by name. Each type is
 * queried in turn and its results are appended. A stable sort by locale-aware, case-insensitive
 * name then orders the whole list.
 */
#include "audio/plugins/plugin_catalogue.h"

#include <algorithm>

#include "platform/text.h"

namespace vorlane::PluginCatalogue {

namespace au = platform::au;

const std::vector<au::FourCC>& hostedTypes() {
  static const std::vector<au::FourCC> types{au::kTypeMusicDevice, au::kTypeEffect, au::kTypeMusicEffect};
  return types;
}

std::vector<au::Component> componentsOfTypes(const au::ComponentRegistry& registry,
                                             const std::vector<au::FourCC>& types) {
  std::vector<au::Component> out;
  for (const auto type : types) {
    au::ComponentDescription query;
    query.type = type;
    auto found = registry.componentsMatching(query);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

void sortComponentsByName(std::vector<au::Component>& components) {
  // The sort is stable, so equal names keep their query order: a unit listed under two types stays
  // instrument before effect.
  std::stable_sort(components.begin(), components.end(), [](const au::Component& a, const au::Component& b) {
    return platform::text::compareLocalizedCaseInsensitive(a.name, b.name) < 0;
  });
}

}  // namespace vorlane::PluginCatalogue
