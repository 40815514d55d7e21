#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/chain_source.h"
#include "model/uuid.h"

namespace vorlane {

// One configured signal path, as the user edits it and as config.json stores it.
struct Chain {
  std::string id = newUUIDString();  // canonical upper-case UUID text
  std::string name = "Chain";
  bool enabled = true;  // a disabled chain is kept but never resolved or run
  std::string deviceUID;  // output device; empty when unknown
  std::string deviceName;  // found by name when the UID is empty or absent
  std::string inputDeviceUID;  // separate input device; empty: the output device
  std::string inputDeviceName;
  ChainSource source;
  std::optional<std::string> plugin;  // none: a plain wire
  std::vector<ChannelNumber> outputChannels;  // 1-based, in order
  std::map<std::string, float> pluginParameters;  // applied when the plug-in loads
  float gainDb = 0;

  // The text that names the engine running this chain: the output UID, else
  // "name:" + the output name; an audio chain with a different input device UID
  // gets "split:" + input UID + "|" + that output key. The one place this rule lives.
  std::string deviceKey() const;
  // The output device's part of that key (the whole key of a chain that is not split).
  std::string outputDeviceKey() const;

  // One-line flow text, e.g. "in 1+2 → Waves Tune Real-Time → out 3+4".
  std::string summary() const;

  bool operator==(const Chain&) const = default;
};

}  // namespace vorlane
