/*
 * Edits a configuration's chains in place. Each edit finds the chain by id, sets its device or
 * source fields, and trims channel lists to what the chosen device has. classify then compares two
 * versions of a chain field by field and picks the cheapest way to apply the change.
 */
#include "supervisor/chain_edits.h"

#include <algorithm>

namespace vorlane::chain_edits {

namespace {

// The pointer points into config.chains, and adding or removing chains can invalidate it.
Chain* first(Config& config, const std::string& id) {
  const auto it = std::find_if(config.chains.begin(), config.chains.end(), [&](const Chain& c) { return c.id == id; });
  return it == config.chains.end() ? nullptr : &*it;
}

// Keeps, in order, the channels numbered at most `count`: {1,3,5} with count 4 gives {1,3}.
std::vector<ChannelNumber> upTo(const std::vector<ChannelNumber>& channels, int count) {
  std::vector<ChannelNumber> kept;
  for (ChannelNumber channel : channels)
    if (channel <= count) kept.push_back(channel);
  return kept;
}

}  // namespace

void addChain(Config& config, Chain chain) { config.chains.push_back(std::move(chain)); }

void removeChain(Config& config, const std::string& id) {
  std::erase_if(config.chains, [&](const Chain& c) { return c.id == id; });
}

void setInputDevice(Config& config, const std::string& id, const std::optional<DeviceInfo>& device,
                    const std::optional<DeviceInfo>& outputDevice) {
  Chain* chain = first(config, id);
  if (!chain) return;
  chain->inputDeviceUID = device ? device->uid : std::string();
  chain->inputDeviceName = device ? device->name : std::string();
  // A MIDI chain keeps its sources; only its input device fields change.
  if (chain->source.isMIDI()) return;
  // With neither device the count is 0, which drops every audio input.
  const int inputs = device ? device->inputChannels : outputDevice ? outputDevice->inputChannels : 0;
  chain->source = ChainSource::audioInputs(upTo(chain->source.channels(), inputs));
}

void setOutputDevice(Config& config, const std::string& id, const DeviceInfo& device) {
  Chain* chain = first(config, id);
  if (!chain) return;
  chain->deviceUID = device.uid;
  chain->deviceName = device.name;
  chain->outputChannels = upTo(chain->outputChannels, device.outputChannels);
  // Inputs are trimmed only when this output device feeds them: the chain has no input device of
  // its own, or that input device has the same uid.
  if (!chain->source.isMIDI() && (chain->inputDeviceUID.empty() || chain->inputDeviceUID == device.uid))
    chain->source = ChainSource::audioInputs(upTo(chain->source.channels(), device.inputChannels));
}

void setMidiSources(Config& config, const std::string& id, std::vector<std::string> names) {
  if (Chain* chain = first(config, id)) chain->source = ChainSource::midi(std::move(names));
}

ChainChange classify(const Chain& o, const Chain& c) {
  if (o.enabled != c.enabled) return ChainChange::rebuild;
  if (o.deviceKey() != c.deviceKey()) return ChainChange::rebuild;
  if (!(o.source == c.source)) return ChainChange::rebuild;
  if (o.plugin != c.plugin) return ChainChange::rebuild;
  if (o.outputChannels != c.outputChannels) return ChainChange::rebuild;
  // Gain counts only when every earlier field is equal, so a gain change alongside any of them
  // still rebuilds.
  if (o.gainDb != c.gainDb) return ChainChange::gainOnly;
  return ChainChange::nothing;
}

}  // namespace vorlane::chain_edits
