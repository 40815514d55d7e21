/*
 * Converts chains and their sources to and from JSON objects. Encoding writes every field but an
 * absent plug-in and any non-finite parameter value. Decoding starts from a default Chain and
 * overwrites only the keys present, so a missing key keeps its default, a fresh id included. Every
 * value is read through the json helpers, each handed the key path for its error text.
 */
#include "model/chain_json.h"

#include <cmath>

namespace vorlane {

using json::Json;

Json encodeChainSource(const ChainSource& source) {
  Json out = Json::object();
  // The "kind" tag picks which list is written, and decodeChainSource reads the same tag back to
  // choose the factory.
  if (source.isMIDI()) {
    out["kind"] = "midi";
    out["sources"] = source.midiSources();
  } else {
    out["kind"] = "audio";
    out["channels"] = source.channels();
  }
  return out;
}

ChainSource decodeChainSource(const Json& value) {
  json::requireObject(value, "source");
  const Json* kind = json::member(value, "kind");
  // Unlike a chain's members, a source's kind is required: without it there is no way to tell the
  // lists apart.
  if (!kind) throw json::DecodeError("source: \"kind\" is missing", "source.kind");
  const std::string tag = json::readString(*kind, "source.kind");
  if (tag == "audio") {
    std::vector<ChannelNumber> channels;
    if (const Json* list = json::member(value, "channels")) {
      json::requireArray(*list, "source.channels");
      // A missing channels list gives an audio source with no channels; a missing sources list
      // does the same for MIDI.
      for (const Json& c : *list) channels.push_back(json::readInt64(c, "source.channels"));
    }
    return ChainSource::audioInputs(std::move(channels));
  }
  if (tag == "midi") {
    std::vector<std::string> sources;
    if (const Json* list = json::member(value, "sources")) {
      json::requireArray(*list, "source.sources");
      for (const Json& s : *list) sources.push_back(json::readString(s, "source.sources"));
    }
    return ChainSource::midi(std::move(sources));
  }
  throw json::DecodeError("source: unknown kind \"" + tag + "\"", "source.kind");
}

Json encodeChain(const Chain& chain) {
  Json out = Json::object();
  out["id"] = chain.id;
  out["name"] = chain.name;
  out["enabled"] = chain.enabled;
  out["deviceUID"] = chain.deviceUID;
  out["deviceName"] = chain.deviceName;
  out["inputDeviceUID"] = chain.inputDeviceUID;
  out["inputDeviceName"] = chain.inputDeviceName;
  out["source"] = encodeChainSource(chain.source);
  // Leaving out the key for a plain wire lets decoding keep plugin as none.
  if (chain.plugin) out["plugin"] = *chain.plugin;
  out["outputChannels"] = chain.outputChannels;
  Json parameters = Json::object();
  // A value that is not a number cannot be written as one; leaving it out keeps the
  // file readable (null would make the whole configuration undecodable).
  for (const auto& [name, v] : chain.pluginParameters)
    if (std::isfinite(v)) parameters[name] = json::floatValue(v);
  out["pluginParameters"] = std::move(parameters);
  // gainDb is written even when it is the default 0.
  out["gainDb"] = json::floatValue(chain.gainDb);
  return out;
}

Chain decodeChain(const Json& value) {
  json::requireObject(value, "chain");
  Chain chain;  // defaults, with a fresh id
  auto text = [&](const char* key, std::string& field) {
    if (const Json* v = json::member(value, key)) field = json::readString(*v, key);
  };
  text("id", chain.id);
  text("name", chain.name);
  if (const Json* v = json::member(value, "enabled")) chain.enabled = json::readBool(*v, "enabled");
  text("deviceUID", chain.deviceUID);
  text("deviceName", chain.deviceName);
  text("inputDeviceUID", chain.inputDeviceUID);
  text("inputDeviceName", chain.inputDeviceName);
  // A missing source keeps the default-constructed source.
  if (const Json* v = json::member(value, "source")) chain.source = decodeChainSource(*v);
  if (const Json* v = json::member(value, "plugin")) chain.plugin = json::readString(*v, "plugin");
  if (const Json* v = json::member(value, "outputChannels")) {
    json::requireArray(*v, "outputChannels");
    // Channels are appended to the default list, which is empty, so the file's order is kept.
    for (const Json& c : *v) chain.outputChannels.push_back(json::readInt64(c, "outputChannels"));
  }
  if (const Json* v = json::member(value, "pluginParameters")) {
    json::requireObject(*v, "pluginParameters");
    // Unlike encoding, decoding skips nothing: each parameter goes through readFloat, and any key
    // in the object becomes a parameter.
    for (const auto& [name, p] : v->items()) chain.pluginParameters[name] = json::readFloat(p, "pluginParameters");
  }
  if (const Json* v = json::member(value, "gainDb")) chain.gainDb = json::readFloat(*v, "gainDb");
  return chain;
}

}  // namespace vorlane
