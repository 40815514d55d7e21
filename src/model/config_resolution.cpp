// The per-device views of the configuration: device uses, plug-in names, free
// outputs and the resolution of a device's chains.
#include <algorithm>
#include <cstdio>
#include <set>

#include "model/config.h"
#include "model/gain.h"

namespace vorlane {
namespace {

// A chain takes input from a separate device only when it takes audio, names an input device, and
// that device differs from its own; a MIDI chain never counts as split.
bool isSplit(const Chain& c) {
  return !c.source.isMIDI() && !c.inputDeviceUID.empty() && c.inputDeviceUID != c.deviceUID;
}

// %g keeps the number short and prints NaN and infinities in the C library's own spelling.
std::string gainProblem(float gainDb) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(gainDb));
  return std::string("gain ") + text + " dB — not a usable level";
}

}  // namespace

// One entry per device key among enabled chains that name a device, ordered by each key's first
// chain. A later chain with the same key is skipped even if its input device differs, and the
// input fields are filled only for a split chain.
std::vector<Config::DeviceUse> Config::deviceUses() const {
  std::vector<DeviceUse> uses;
  for (const Chain& c : chains) {
    if (!c.enabled || (c.deviceUID.empty() && c.deviceName.empty())) continue;
    std::string key = c.deviceKey();
    if (std::any_of(uses.begin(), uses.end(), [&](const DeviceUse& u) { return u.key == key; })) continue;
    const bool split = isSplit(c);
    uses.push_back({std::move(key), c.deviceUID, c.deviceName, split ? c.inputDeviceUID : std::string(),
                    split ? c.inputDeviceName : std::string()});
  }
  return uses;
}

// Each plug-in name of an enabled chain once, in first-seen order.
std::vector<std::string> Config::pluginNames() const {
  std::vector<std::string> names;
  for (const Chain& c : chains) {
    if (!c.enabled || !c.plugin) continue;
    if (std::find(names.begin(), names.end(), *c.plugin) == names.end()) names.push_back(*c.plugin);
  }
  return names;
}

// Checks each enabled chain on the key in file order. The first chain to take an output keeps it,
// and a later chain naming the same output is reported and left out, so chain order decides which
// one runs. Channels are numbered from 1, and the offsets place them in a wider buffer: input 2
// with inputOffset 4 gives index 5.
Config::Resolution Config::resolve(const std::string& key, const DeviceInfo& device, int inputOffset,
                                   int outputOffset, std::optional<int> inputCount,
                                   std::optional<int> outputCount) const {
  // A given count replaces the device's own channel count.
  const int m = inputCount.value_or(device.inputChannels);
  const int n = outputCount.value_or(device.outputChannels);
  Resolution result;
  std::map<ChannelNumber, std::string> claims;  // output channel → claiming chain's name

  for (const Chain& c : chains) {
    if (!c.enabled || c.deviceKey() != key) continue;
    std::optional<std::string> problem;
    for (ChannelNumber ch : c.source.channels()) {  // empty for a MIDI chain
      if (ch < 1 || ch > m) {
        problem = "input " + std::to_string(ch) + " — device has " + std::to_string(m);
        break;
      }
    }
    if (!problem) {
      for (ChannelNumber ch : c.outputChannels) {
        if (ch < 1 || ch > n) {
          problem = "output " + std::to_string(ch) + " — device has " + std::to_string(n);
          break;
        }
        if (auto it = claims.find(ch); it != claims.end()) {
          problem = "output " + std::to_string(ch) + " already used by \"" + it->second + "\"";
          break;
        }
      }
    }
    // A gain that is not a finite level (NaN, or so large it overflows) must never
    // reach the render thread: the chain does not run and says why.
    const std::optional<float> gain = linearGain(c.gainDb);
    if (!problem && !gain) problem = gainProblem(c.gainDb);
    if (problem) {
      result.problems[c.id] = *problem;
      continue;
    }
    // Outputs are claimed only after every check passes, so a rejected chain never blocks a later
    // one.
    for (ChannelNumber ch : c.outputChannels) claims.emplace(ch, c.name);

    ResolvedChain r;
    r.id = c.id;
    r.name = c.name;
    r.plugin = c.plugin;
    // Every channel is now within the device's count, so its index fits.
    for (ChannelNumber ch : c.source.channels()) r.inputIndices.push_back(static_cast<int>(ch + inputOffset - 1));
    for (ChannelNumber ch : c.outputChannels) r.outputIndices.push_back(static_cast<int>(ch + outputOffset - 1));
    r.midiSources = c.source.midiSources();
    r.gain = *gain;
    r.isMIDI = c.source.isMIDI();
    r.pluginParameters = c.pluginParameters;
    result.chains.push_back(std::move(r));
  }
  return result;
}

// The lowest output from 1 to max(outputCount, 1) that no enabled chain on the key uses. With
// outputs {1, 3} taken of 4 it gives 2; when all are taken, or the count is zero or less, it falls
// back to 1.
int Config::firstFreeOutputOfDevice(const std::string& outputDeviceKey, int outputCount) const {
  std::set<ChannelNumber> taken;
  for (const Chain& c : chains)
    if (c.enabled && c.outputDeviceKey() == outputDeviceKey)
      taken.insert(c.outputChannels.begin(), c.outputChannels.end());
  const int u = std::max(outputCount, 1);
  for (int ch = 1; ch <= u; ++ch)
    if (!taken.count(ch)) return ch;
  return 1;
}

// True when no enabled chain on the key takes audio input channels. MIDI chains and chains without
// input channels do not count, so a key with none of the others, or with no chains at all, is
// output-only.
bool Config::isOutputOnly(const std::string& key) const {
  return std::none_of(chains.begin(), chains.end(), [&](const Chain& c) {
    return c.enabled && c.deviceKey() == key && !c.source.isMIDI() && !c.source.channels().empty();
  });
}

}  // namespace vorlane
