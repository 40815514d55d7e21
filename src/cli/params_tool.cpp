/*
 * Describes one installed unit. The unit is found by name and instantiated, then given four
 * seconds before its name, manufacturer, kind, bus counts and saved-state sizes are printed. After
 * that comes one line per parameter: address, name, value, range, and a suffix naming its values
 * when that can be done. stateSummary measures a state by archiving it, and parameterSuffix builds
 * the brace list.
 */
#include "cli/params_tool.h"

#include <cmath>

#include "cli/listings.h"
#include "platform/format.h"
#include "platform/plist/keyed_archive.h"
#include "platform/url_text.h"

namespace vorlane::Diagnostics {

void stateSummary(const Environment& env, const std::string& label,
                  const std::optional<platform::plist::Dictionary>& state) {
  if (!state) {
    env.print("  " + label + ": nil");
    return;
  }
  size_t bytes = 0;
  try {
    // If archiving fails, the size reads 0 bytes and the summary line is still printed.
    bytes = platform::plist::KeyedArchive::archive(platform::plist::Value(*state)).size();
  } catch (const std::exception&) {
    bytes = 0;
  }
  env.print("  " + label + ": " + std::to_string(state->size()) + " keys, " + std::to_string(bytes) +
            " bytes archived");
}

std::string parameterSuffix(const platform::au::Parameter& parameter) {
  auto braced = [](const std::vector<std::string>& texts) {
    std::string out = " {";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
    return out + "}";
  };
  // Value strings the parameter supplies itself take precedence over strings built from its range.
  if (parameter.valueStrings()) return braced(*parameter.valueStrings());
  const double span = double(parameter.maxValue()) - double(parameter.minValue());
  // A suffix is built only for whole-number spans of 1 to 24 steps. With min 0 and max 3 the span
  // is 3, so four strings are asked for (0, 1, 2, 3). NaN or fractional ranges get no suffix.
  if (!(span > 0 && span <= 24 && span == std::floor(span))) return {};
  std::vector<std::string> texts;
  bool anyNamed = false;
  for (int step = 0; step <= int(span); ++step) {
    texts.push_back(parameter.stringFromValue(parameter.minValue() + float(step)));
    anyNamed = anyNamed || !texts.back().empty();
  }
  // When every step's string is empty, no braces are shown, so purely numeric parameters print
  // their range alone.
  return anyNamed ? braced(texts) : std::string();
}

void showParams(const Environment& env, const std::string& name) {
  const auto component = PluginHost::find(name, *env.registry);
  if (!component) {
    env.print("No Audio Unit matching \"" + platform::url::shownArgument(name) + "\".");
    return;
  }
  std::shared_ptr<platform::au::AudioUnit> unit;
  try {
    // An exception from instantiation is treated the same as a null unit.
    unit = PluginHost::instantiate(component->description, env.plugins());
  } catch (const std::exception&) {
    unit = nullptr;
  }
  if (!unit) {
    env.print("Could not instantiate " + component->name + ".");
    return;
  }
  // The wait comes before the unit's busses, state and parameter tree are read.
  env.wait(4);
  env.print(component->name + "  —  " + component->manufacturerName + "  (" +
            componentKind(component->description.type) + ")");
  env.print("  busses: " + std::to_string(unit->inputBusses().count()) + " in / " +
            std::to_string(unit->outputBusses().count()) + " out");
  // The platform's units offer no factory presets and no user presets.
  env.print("  0 factory presets, supportsUserPresets: false");
  stateSummary(env, "fullState           ", unit->fullState());
  stateSummary(env, "fullStateForDocument", unit->fullStateForDocument());

  const auto tree = unit->parameterTree();
  if (!tree) {
    env.print("\nNo parameter tree — nothing to automate.");
    return;
  }
  env.print("\n" + std::to_string(tree->allParameters().size()) + " parameters\n");
  for (const auto& p : tree->allParameters())
    env.print(platform::format("  %-10llu  %-34@  %8.3f  [%.2f … %.2f]%@", (unsigned long long)p->address(),
                               p->displayName(), double(p->value()), double(p->minValue()), double(p->maxValue()),
                               parameterSuffix(*p)));
}

}  // namespace vorlane::Diagnostics
