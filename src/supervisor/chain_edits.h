#pragma once

// The configuration changes behind the routing window's chain edits, as plain
// functions on a configuration. Chains are found by id; where several share one, the
// first is edited (removal removes all of them). An id that no chain has changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "model/device_info.h"

namespace vorlane::chain_edits {

void addChain(Config& config, Chain chain);
void removeChain(Config& config, const std::string& id);
// Sets or clears the chain's own input device. Audio inputs above the input count of
// the device that now feeds the chain are dropped: `device`, or with none the chain's
// output device (`outputDevice`, as found in the device list; none: not present, 0 inputs).
void setInputDevice(Config& config, const std::string& id, const std::optional<DeviceInfo>& device,
                    const std::optional<DeviceInfo>& outputDevice);
// Moves the chain's outputs to `device`, dropping channels it does not have; inputs
// taken from that device are trimmed the same way.
void setOutputDevice(Config& config, const std::string& id, const DeviceInfo& device);
// Makes the chain a MIDI chain playing from these sources.
void setMidiSources(Config& config, const std::string& id, std::vector<std::string> names);

// How a replaced chain must be brought into effect.
enum class ChainChange { nothing, gainOnly, rebuild };
// The first difference, in the order: enabled, device key, source, plug-in, outputs, gain.
ChainChange classify(const Chain& before, const Chain& after);

}  // namespace vorlane::chain_edits
