#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

// A chain matched against one running device: what the audio engine renders.
// Compared whole so that an engine can skip an update that changes nothing.
struct ResolvedChain {
  std::string id;
  std::string name;
  std::optional<std::string> plugin;
  std::vector<int> inputIndices;  // 0-based inside the engine's device; empty for MIDI
  std::vector<int> outputIndices;  // 0-based inside the engine's device
  std::vector<std::string> midiSources;  // MIDI chains only
  float gain = 1;  // linear, always finite
  bool isMIDI = false;
  std::map<std::string, float> pluginParameters;

  bool operator==(const ResolvedChain&) const = default;
};

}  // namespace vorlane
