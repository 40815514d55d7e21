// The stored form of the configuration.
#include <algorithm>

#include "model/chain_json.h"
#include "model/config.h"

namespace vorlane {

using json::Json;

std::string Config::encode() const {
  Json out = Json::object();  // keys come out sorted
  out["bufferFrames"] = bufferFrames ? Json(*bufferFrames) : Json(nullptr);
  Json list = Json::array();
  for (const Chain& c : chains) list.push_back(encodeChain(c));
  out["chains"] = std::move(list);
  out["pluginPresets"] = pluginPresets;
  out["meterHz"] = meterHz;
  // Text that is not valid UTF-8 (a device name from elsewhere) is written with
  // replacement characters rather than failing the save.
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Config Config::decode(std::string_view bytes) {
  Json root;
  try {
    root = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    throw json::DecodeError(std::string("not JSON: ") + e.what(), {}, std::max<std::size_t>(e.byte, 1));
  } catch (const Json::exception& e) {
    throw json::DecodeError(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) throw json::DecodeError("config: expected an object");
  Config config;
  auto it = root.find("bufferFrames");
  if (it != root.end()) config.bufferFrames = it->is_null() ? std::nullopt
                                                            : std::optional(json::readUInt32(*it, "bufferFrames"));
  if (const Json* v = json::member(root, "chains")) {
    json::requireArray(*v, "chains");
    for (const Json& c : *v) {
      const std::string position = "chain " + std::to_string(config.chains.size() + 1);
      if (!c.is_object()) throw json::DecodeError(position + ": expected an object", "chains");
      try {
        config.chains.push_back(decodeChain(c));
      } catch (const json::DecodeError& e) {
        // Which chain, counted from 1 as the user reads the file.
        throw json::DecodeError(position + ": " + e.what(), e.key);
      }
    }
  }
  if (const Json* v = json::member(root, "pluginPresets")) {
    json::requireObject(*v, "pluginPresets");
    for (const auto& [name, sound] : v->items()) config.pluginPresets[name] = json::readString(sound, "pluginPresets");
  }
  if (const Json* v = json::member(root, "meterHz")) config.meterHz = json::readInt64(*v, "meterHz");
  return config;
}

}  // namespace vorlane
