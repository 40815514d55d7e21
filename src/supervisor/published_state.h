#pragma once

// What the device supervisor publishes for readers off its queue: the status menu,
// the routing window, the control server and the updater copy it under the
// supervisor's mirror lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/midi/midi_input_router.h"
#include "model/config.h"
#include "supervisor/supervisor_health.h"
#include "supervisor/vocal_chain_state.h"

namespace vorlane {

// One device key's published state.
struct SupervisorDeviceState {
  std::string name;
  int inputOffset = 0;
  int outputOffset = 0;
  double sampleRate = 0;
  uint32_t bufferFrames = 0;
  uint64_t dropouts = 0;
  uint64_t overloads = 0;
  int inputChannels = 0;
  int outputChannels = 0;
  SupervisorHealth health = SupervisorHealth::searching("starting up");
  bool operator==(const SupervisorDeviceState&) const = default;
};

// One configured chain's published status.
struct SupervisorChainStatus {
  bool pluginLoaded = false;
  std::optional<std::string> loadFailure;
  bool hasPatch = false;
  std::optional<std::string> pluginName;
  std::optional<std::string> activePreset;
  std::optional<std::string> configError;
  std::optional<std::string> deviceIssue;
  std::vector<std::string> missingSources;
  bool operator==(const SupervisorChainStatus&) const = default;
};

// The picture the windows and the status menu show.
struct SupervisorSnapshot {
  SupervisorHealth health = SupervisorHealth::searching("starting up");
  Config config;
  // What was wrong with config.json at the last load, until it is read or written.
  std::optional<ConfigFault> configFault;
  // Why the last write of config.json was refused or failed, until one is made.
  std::optional<std::string> saveFailure;
  // The copies of config.json kept in this run before a write replaced bytes the agent
  // had not loaded or written, by file name, oldest first.
  std::vector<std::string> keptConfigCopies;
  std::map<std::string, SupervisorDeviceState> devices;  // by device key
  std::map<std::string, SupervisorChainStatus> chainStatus;  // by chain id
  bool operator==(const SupervisorSnapshot&) const = default;
};

// A key-capable running chain and the key its plug-in shows.
struct SupervisorKeyChain {
  std::string chain;
  std::string plugin;
  std::optional<std::string> current;
  bool operator==(const SupervisorKeyChain&) const = default;
};

// The whole publication. The engines are shared for the meter read only.
struct SupervisorUIState {
  SupervisorSnapshot snapshot;
  std::map<std::string, std::shared_ptr<const AudioEngine>> engines;
  std::map<std::int32_t, double> midiActivity;
  std::vector<MidiInputRouter::NoteEvent> midiNotes;
  std::set<std::string> rangeCapable;
  std::set<std::string> keyCapable;
  std::vector<SupervisorKeyChain> keyChains;
  std::vector<VocalChainState> vocals;
  std::vector<std::string> loadedPlugins;
  std::map<std::string, std::string> pluginPresets;
  double publishMs = 0;

  // What readers see before the first mirror tick.
  static SupervisorUIState initial() { return {}; }
};

}  // namespace vorlane
