#pragma once

// Any installed unit on its own: its type, busses, factory presets, the size of its
// saved state and its whole parameter tree.

#include <optional>
#include <string>

#include "cli/diagnostics_environment.h"
#include "platform/plist/value.h"

namespace vorlane::Diagnostics {

void showParams(const Environment& env, const std::string& name);
// "  <label>: N keys, B bytes archived", or "  <label>: nil" without a state.
void stateSummary(const Environment& env, const std::string& label,
                  const std::optional<platform::plist::Dictionary>& state);
// The text after a parameter's range: its value strings, or the named steps of a
// small whole-numbered range; empty otherwise.
std::string parameterSuffix(const platform::au::Parameter& parameter);

}  // namespace vorlane::Diagnostics
