// The form config.json had before chains existed: one device, plain routes and a
// MIDI-played pad. Only ever read, then converted into chains.
#include "model/config.h"
#include "model/json_reading.h"
#include "model/legacy_config.h"

namespace vorlane {
namespace {

using json::Json;

struct LegacyRoute {
  std::string name;
  ChannelNumber input = 0;
  ChannelNumber output = 0;
};

struct LegacyPad {
  std::optional<bool> enabled;
  std::optional<std::string> pluginNameContains;
  std::optional<ChannelNumber> outLeft, outRight;
  std::optional<float> gainDb;
  std::vector<std::string> midiSources;
};

struct Legacy {
  std::string deviceUID, deviceNameContains;
  std::optional<uint32_t> bufferFrames;
  std::optional<std::vector<LegacyRoute>> routes;
  std::optional<LegacyPad> pad;
};

// A route member is required: absent or null fails the whole reading.
const Json& required(const Json& object, const char* key) {
  const Json* v = json::member(object, key);
  // The key is given the "route." prefix so that LegacyConversion::key names the member inside the
  // route that was missing.
  if (!v) throw json::DecodeError(std::string("route: \"") + key + "\" is missing", std::string("route.") + key);
  return *v;
}

// Each top-level member is read only when it is present; a member that is present but has the
// wrong type throws json::DecodeError with its dotted path, and convertLegacy turns that into key
// and reason.
Legacy decodeLegacy(const Json& root) {
  json::requireObject(root, "legacy config");
  Legacy legacy;
  if (const Json* v = json::member(root, "deviceUID")) legacy.deviceUID = json::readString(*v, "deviceUID");
  if (const Json* v = json::member(root, "deviceNameContains"))
    legacy.deviceNameContains = json::readString(*v, "deviceNameContains");
  if (const Json* v = json::member(root, "sampleRate")) json::readDouble(*v, "sampleRate");  // checked, unused
  if (const Json* v = json::member(root, "bufferFrames")) legacy.bufferFrames = json::readUInt32(*v, "bufferFrames");
  if (const Json* v = json::member(root, "routes")) {
    json::requireArray(*v, "routes");
    // An empty routes array counts the same as a missing one in convertLegacy's check for
    // something to convert.
    legacy.routes.emplace();
    for (const Json& r : *v) {
      json::requireObject(r, "route");
      // Elements of a braced list are evaluated left to right, so name, then in, then out is
      // checked, and the first one that fails is the key reported.
      legacy.routes->push_back({json::readString(required(r, "name"), "route.name"),
                                json::readInt64(required(r, "in"), "route.in"),
                                json::readInt64(required(r, "out"), "route.out")});
    }
  }
  if (const Json* v = json::member(root, "pad")) {
    json::requireObject(*v, "pad");
    LegacyPad pad;
    if (const Json* m = json::member(*v, "enabled")) pad.enabled = json::readBool(*m, "pad.enabled");
    if (const Json* m = json::member(*v, "pluginNameContains"))
      pad.pluginNameContains = json::readString(*m, "pad.pluginNameContains");
    if (const Json* m = json::member(*v, "outLeft")) pad.outLeft = json::readInt64(*m, "pad.outLeft");
    if (const Json* m = json::member(*v, "outRight")) pad.outRight = json::readInt64(*m, "pad.outRight");
    if (const Json* m = json::member(*v, "gainDb")) pad.gainDb = json::readFloat(*m, "pad.gainDb");
    if (const Json* m = json::member(*v, "midiSources")) {
      json::requireArray(*m, "pad.midiSources");
      // Every entry must be a string; a single non-string entry fails the whole reading instead of
      // being skipped.
      for (const Json& s : *m) pad.midiSources.push_back(json::readString(s, "pad.midiSources"));
    }
    legacy.pad = std::move(pad);
  }
  return legacy;
}

}  // namespace

// Drops the key and reason and keeps only the converted config.
std::optional<Config> Config::migrateLegacy(std::string_view bytes) { return convertLegacy(bytes).config; }

LegacyConversion convertLegacy(std::string_view bytes) {
  const Json root = json::parseOrDiscarded(bytes);
  // Bytes that are not JSON give an empty conversion with no key or reason, the same result as a
  // file with nothing to convert.
  if (root.is_discarded()) return {};
  Legacy legacy;
  try {
    legacy = decodeLegacy(root);
  } catch (const json::DecodeError& e) {
    // A decode error stops the conversion; no partial config is returned.
    return {std::nullopt, e.key, e.what()};
  }
  const bool hasRoutes = legacy.routes && !legacy.routes->empty();
  // A pad object is enough to continue, enabled or not: a disabled pad with no routes gives a
  // config with zero chains instead of none.
  if (!hasRoutes && !legacy.pad) return {};

  // Every chain gets the single legacy device's UID and name.
  auto onDevice = [&](Chain chain) {
    chain.deviceUID = legacy.deviceUID;
    chain.deviceName = legacy.deviceNameContains;
    return chain;
  };
  Config config;
  config.bufferFrames = legacy.bufferFrames;
  config.meterHz = 30;
  if (legacy.routes) {
    for (const LegacyRoute& route : *legacy.routes) {
      Chain chain;
      chain.name = route.name;
      // Each legacy route becomes one audio chain with one input and one output channel, in route
      // order.
      chain.source = ChainSource::audioInputs({route.input});
      chain.outputChannels = {route.output};
      config.chains.push_back(onDevice(std::move(chain)));
    }
  }
  // A pad that is present without enabled set to true adds no chain.
  if (legacy.pad && legacy.pad->enabled.value_or(false)) {
    const LegacyPad& pad = *legacy.pad;
    Chain chain;
    chain.name = "Pad";
    chain.source = ChainSource::midi(pad.midiSources);
    // With no plugin name, the pad falls back to a fixed default plugin.
    chain.plugin = pad.pluginNameContains.value_or("Equator2");
    // Each side is added only when it is given, so the pad ends up with zero, one or two output
    // channels, and left always comes before right.
    if (pad.outLeft) chain.outputChannels.push_back(*pad.outLeft);
    if (pad.outRight) chain.outputChannels.push_back(*pad.outRight);
    // A missing gain becomes 0 dB.
    chain.gainDb = pad.gainDb.value_or(0);
    config.chains.push_back(onDevice(std::move(chain)));
  }
  return {std::move(config)};
}

}  // namespace vorlane
