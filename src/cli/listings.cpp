/*
 * Prints read-only listings from the environment's device list, plug-in registry, MIDI system,
 * loaded configuration and preset store, and each listing stops after one line when it has nothing
 * to show. The MIDI listing marks sources that a MIDI chain routes and adds routed names no
 * present source has. The chains listing groups chains under each device use, resolving the device
 * by UID and then by name, then lists chains with no device and the plug-ins in use. The presets
 * listing marks each plug-in's remembered sound.
 */
#include "cli/listings.h"

#include <set>

#include "audio/devices/device_lookup.h"
#include "audio/midi/midi_input_router.h"
#include "audio/sounds/preset_store.h"
#include "cli/locale_dates.h"
#include "platform/format.h"

namespace vorlane::Diagnostics {

using platform::format;

std::string deviceSummary(const DeviceInfo& device) {
  // The rate is truncated to whole hertz: 44100.9 prints as "44100 Hz".
  return std::to_string(static_cast<long long>(device.sampleRate)) + " Hz · " + std::to_string(device.inputChannels) +
         " in / " + std::to_string(device.outputChannels) + " out";
}

std::string componentKind(uint32_t componentType) {
  if (componentType == platform::au::kTypeMusicDevice) return "instrument";
  if (componentType == platform::au::kTypeMusicEffect) return "music effect";
  // Any other type, unknown ones included, counts as an effect.
  return "effect";
}

void listDevices(const Environment& env) {
  const std::vector<DeviceInfo> devices = env.devices->all();
  if (devices.empty()) {
    env.print("No audio devices found.");
    return;
  }
  env.print("Audio devices (" + std::to_string(devices.size()) + "):\n");
  for (const DeviceInfo& d : devices) {
    std::string line = "  " + format("%@  in:%-3d out:%-3d  %.0f Hz  %@  [%@]", d.name, d.inputChannels,
                                     d.outputChannels, d.sampleRate, d.isUSB ? "USB" : "—", d.uid);
    if (d.inputChannels > 0 && d.outputChannels > 0) line += " ← full duplex";
    env.print(line);
  }
  env.print("\nConfig: " + Config::fileLocation());
}

void listPlugins(const Environment& env) {
  const auto components = PluginHost::availablePlugins(*env.registry);
  if (components.empty()) {
    env.print("No Audio Units found.");
    return;
  }
  env.print("Audio Units (" + std::to_string(components.size()) + "):\n");
  for (const auto& c : components)
    env.print(format("  %-14@ %@  —  %@", componentKind(c.description.type), c.name, c.manufacturerName));
}

void listMidiSources(const Environment& env) {
  const Config config = env.loadConfig();
  std::set<std::string> routed;
  // A set, so a source named by several chains is listed and checked once.
  for (const Chain& chain : config.chains)
    if (chain.source.isMIDI()) routed.insert(chain.source.midiSources().begin(), chain.source.midiSources().end());

  const MidiInputRouter router(*env.midi, *env.clock, env.mainQueue);
  const auto sources = router.availableSources();
  if (sources.empty()) {
    env.print("No MIDI sources on this machine.");
    return;
  }
  env.print("MIDI sources (" + std::to_string(sources.size()) + "):\n");
  std::set<std::string> present;
  for (const auto& s : sources) {
    // present records what the machine has, so the loop after this one can report routed names it
    // lacks.
    present.insert(s.name);
    // Matching is by exact name, not by unique ID.
    const char* mark = routed.contains(s.name) ? "▶" : " ";
    env.print(std::string("  ") + mark + " " + s.name + "  [uid " + std::to_string(s.uniqueID) + "]");
  }
  for (const std::string& name : routed)
    if (!present.contains(name)) env.print("  ✗ " + name + "  (routed but not present)");
}

namespace {

// The device of a use: by UID, else the first device with outputs whose name contains
// the use's name; never one of the agent's aggregates, as the agent finds it.
std::optional<DeviceInfo> findUseDevice(const Environment& env, const Config::DeviceUse& use) {
  // A UID match is taken as it is; only without one does the name search run, limited to devices
  // with outputs.
  if (auto found = device_lookup::byUID(*env.devices, use.uid)) return found;
  return device_lookup::byName(*env.devices, use.name, [](const DeviceInfo& d) { return d.outputChannels > 0; });
}

const char* enabledMark(const Chain& chain) { return chain.enabled ? "●" : "○"; }

}  // namespace

void listChains(const Environment& env) {
  // Without a support folder config.json is not read: the chains are the defaults'.
  if (const std::string why = Config::whyNoSupportDirectory(); !why.empty()) env.print(why);
  const Config config = env.loadConfig();
  if (config.chains.empty()) {
    env.print("No chains configured.");
    return;
  }
  for (const Config::DeviceUse& use : config.deviceUses()) {
    const auto device = findUseDevice(env, use);
    // A use without a name is shown by its UID.
    env.print((use.name.empty() ? use.uid : use.name) + "  —  " + (device ? deviceSummary(*device) : "not present"));
    for (const Chain& chain : config.chains) {
      // Chains print in configuration order under the use whose key equals their device key.
      if (chain.deviceKey() != use.key) continue;
      env.print(std::string("  ") + enabledMark(chain) + " " + chain.name);
      env.print("      " + chain.summary() + "   " + format("%+.1f dB", double(chain.gainDb)));
    }
    env.print("");
  }
  std::vector<const Chain*> unassigned;
  for (const Chain& chain : config.chains)
    if (chain.deviceUID.empty() && chain.deviceName.empty()) unassigned.push_back(&chain);
  if (!unassigned.empty()) {
    env.print("No device assigned:");
    for (const Chain* chain : unassigned)
      env.print(std::string("  ") + enabledMark(*chain) + " " + chain->name + "   " + chain->summary());
    env.print("");
  }
  std::string names;
  // Joins the names with ", " and puts no separator before the first.
  for (const std::string& name : config.pluginNames()) names += (names.empty() ? "" : ", ") + name;
  env.print("\nPlugins in use: " + (names.empty() ? std::string("(none)") : names));
}

void listPresets(const Environment& env) {
  const Config config = env.loadConfig();
  const std::vector<std::string> plugins = PresetStore::plugins();
  if (plugins.empty()) {
    env.print("No sounds saved yet. Save one from a plugin's editor window.");
    return;
  }
  // One formatter serves every entry in the listing.
  const ShortDateTimeFormatter dates;
  for (const std::string& plugin : plugins) {
    env.print(plugin);
    const auto remembered = config.pluginPresets.find(plugin);
    for (const PresetStore::Entry& entry : PresetStore::list(plugin)) {
      // Only the entry whose name equals the sound the configuration remembers for this plug-in is
      // marked, so a plug-in with none remembered marks nothing.
      const bool isRemembered = remembered != config.pluginPresets.end() && remembered->second == entry.name;
      // An entry without a save time shows "—".
      env.print(format("  %@ %-30@ %8lld bytes  %@", isRemembered ? "●" : " ", entry.name,
                       static_cast<long long>(entry.bytes), entry.savedAt ? dates.format(*entry.savedAt) : "—"));
    }
  }
}

}  // namespace vorlane::Diagnostics
