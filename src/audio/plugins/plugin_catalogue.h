#pragma once

// The plug-ins a chain can host: the registry's instruments, effects and MIDI-controlled
// effects, ordered by name. Holds no state; every call asks the registry again.

#include <vector>

#include "platform/au/component_registry.h"

namespace vorlane::PluginCatalogue {

// The searched types, in this order: instruments, effects, MIDI-controlled effects.
const std::vector<platform::au::FourCC>& hostedTypes();

// For each type in order, every component of that type, in registry order (a unit
// registered under two types is listed twice).
std::vector<platform::au::Component> componentsOfTypes(const platform::au::ComponentRegistry& registry,
                                                       const std::vector<platform::au::FourCC>& types);

// Stable sort by name, locale-aware and case-insensitive: equal names keep their order.
void sortComponentsByName(std::vector<platform::au::Component>& components);

}  // namespace vorlane::PluginCatalogue
