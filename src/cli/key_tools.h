#pragma once

// The key path of a pitch-correction plug-in, on one instance loaded without an
// engine: `tryKey` sets one key as the supervisor would and shows what the plug-in
// reports before and after; `keySweep` checks that the root can be written at all and
// shows how the test keys resolve.

#include <string>
#include <vector>

#include "cli/diagnostics_environment.h"

namespace vorlane::Diagnostics {

void tryKey(const Environment& env, const std::string& key, const std::string& pluginName);
void keySweep(const Environment& env, const std::string& pluginName);

// The 23 key texts of the sweep, in order.
const std::vector<std::string>& sweepKeys();

}  // namespace vorlane::Diagnostics
