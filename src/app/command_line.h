#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlane::app {

// What one launch asks for, read from the arguments alone. The switches are tried
// in a fixed order and the first one present wins, wherever it stands; switches
// are whole arguments compared exactly.
struct CommandLine {
  enum class Command {
    help,
    list,
    plugins,
    midi,
    chains,
    presets,
    bench,
    probe,
    key,
    testCorrection,
    testPresets,
    testPassthrough,
    testEffect,
    keySweep,
    curves,
    params,
    agent,  // no diagnostics switch: run as the agent
  };

  static constexpr const char* kTunePlugin = "Waves Tune Real-Time (m)";
  static constexpr const char* kDefaultParamsPlugin = "Equator2";

  Command command = Command::agent;
  double probeSeconds = 20;  // --probe
  std::optional<std::string> key;  // --key KEY; none when KEY is missing
  // --test-correction / --test-effect: the plug-in (default kTunePlugin);
  // --key-sweep: always kTunePlugin; --params: NAME when given (the default comes
  // from the configuration, so it is filled in later).
  std::optional<std::string> pluginName;
  std::optional<std::string> curvesSource;  // --curves SRC; none when missing
  std::string curvesClass = "Adaptive";

  static CommandLine parse(const std::vector<std::string>& arguments);

  // The switch that selects `command`, as typed ("--list"); empty for the agent.
  static std::string switchName(Command command);
};

// The arguments that are vorlane: URLs, in order.
std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);

// Overwrites in place, with "*", everything of the vorlane: URL `argument` but its
// scheme, host and path (its query and fragment, whatever form a token takes there,
// and its user-info), so that the process's command line, which every local user
// can read, no longer holds a secret. Anything else is left alone.
void hideURLSecrets(char* argument);

// The help text, ending with "Config: " and where the configuration file is.
std::string helpText(const std::string& configFile);

// The plug-in that `--key` sets: the first configured plug-in name whose first
// matching installed unit (name contains it, ignoring case and diacritics) is a
// "Tune" unit; else the default pitch corrector. `configuredNames` are the plug-in
// names of all chains in order, `installedUnits` the catalogue's names in order.
std::string pickKeyPlugin(const std::vector<std::string>& configuredNames,
                          const std::vector<std::string>& installedUnits);

}  // namespace vorlane::app
