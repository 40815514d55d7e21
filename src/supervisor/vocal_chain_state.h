#pragma once

#include <optional>
#include <string>

namespace vorlane {

// One chain whose plug-in takes a musical key or a correction switch, as the
// supervisor publishes it and the control server reports it.
struct VocalChainState {
  std::string chain;                     // the chain's name
  std::string plugin;                    // the running host's name, else the configured plug-in
  bool loaded = false;                   // runs with its key or correction parameters found
  std::optional<std::string> current;    // the key the plug-in shows: "root scale" or the root alone
  std::optional<std::string> root;
  std::optional<std::string> scale;
  std::optional<bool> correction;        // only when the plug-in has a correction switch
  std::optional<std::string> problem;    // why the chain is not loaded

  bool operator==(const VocalChainState&) const = default;
};

}  // namespace vorlane
