// Loading and saving config.json, and the move out of the earlier support folder.
#include <algorithm>
#include <cctype>

#include "model/config.h"
#include "model/json_reading.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {
namespace {

namespace files = platform::files;
using json::Json;

constexpr const char* kBundleIdentifier = "com.quessa.agent";
constexpr const char* kEarlierFiles[] = {"config.json", "pad-state.plist", "pad-state.previous.plist"};
// Far beyond any real configuration; anything larger is not one of ours.
constexpr std::size_t kMaxConfigBytes = 4u << 20;

// The earlier form: no "chains", but routes or a pad. The current form always
// writes "chains". A file with an empty route list and no pad converts to nothing and
// is taken in the current form, so it keeps its own buffer size.
bool looksLegacy(std::string_view bytes) {
  const Json root = json::parseOrDiscarded(bytes);
  if (!root.is_object() || json::member(root, "chains")) return false;
  const Json* routes = json::member(root, "routes");
  return json::member(root, "pad") || (routes && !(routes->is_array() && routes->empty()));
}

// Where the parser stopped, counted as an editor counts: lines from 1, and columns
// from 1 in characters (a byte that is no part of a character counts as one).
ConfigFault syntaxFault(std::string_view bytes, const json::DecodeError& e) {
  ConfigFault fault;
  const std::size_t stop = std::min<std::size_t>(e.byte, bytes.size() + 1);
  const std::string_view before = bytes.substr(0, stop - 1);
  fault.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::string_view lineBefore = before.substr(lineStart == std::string_view::npos ? 0 : lineStart + 1);
  fault.column = static_cast<int>(platform::text::lenientCodePoints(lineBefore).size()) + 1;
  // The parser's own text after its "parse error at line …, column …: ".
  const std::string what = e.what();
  const std::size_t at = what.find("column ");
  const std::size_t colon = at == std::string::npos ? std::string::npos : what.find(": ", at);
  fault.reason = colon == std::string::npos ? what : what.substr(colon + 2);
  return fault;
}

// A file error in a few words for the user: without the path it starts with, and
// lower-cased as the middle of a sentence ("/…/config.json: Permission denied" →
// "permission denied").
std::string plainReason(const std::string& error) {
  const std::size_t colon = error.rfind(": ");
  std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// The file's configuration, or why loading cannot take it: not JSON, a member that
// does not fit, or the earlier form without anything it converts into. A file in the
// earlier form that converts gives the converted configuration.
struct Taken {
  std::optional<Config> config;
  bool converted = false;
  std::optional<ConfigFault> fault;
};

Taken take(std::string_view bytes) {
  Taken taken;
  try {
    taken.config = Config::decode(bytes);
  } catch (const json::DecodeError& e) {
    taken.fault = e.byte > 0 ? syntaxFault(bytes, e) : ConfigFault{0, 0, e.key, e.what()};
  }
  // Every key of the current form is optional, so a file in the earlier form also
  // decodes, as a configuration without chains; it must be converted all the same.
  if (taken.fault || looksLegacy(bytes)) {
    if (std::optional<Config> migrated = Config::migrateLegacy(bytes)) {
      taken.config = std::move(migrated);
      taken.converted = true;
      taken.fault.reset();
    } else if (!taken.fault) {
      const Json root = json::parseOrDiscarded(bytes);
      const std::string key = json::member(root, "routes") ? "routes" : "pad";
      taken.fault = ConfigFault{0, 0, key, key + ": the earlier form could not be converted"};
      taken.config.reset();
    }
  }
  return taken;
}

// Keeps the bytes of a config.json that would not load beside it before a save
// replaces them. Says why the save may not go on, or nothing when it may.
std::string keepUndecodable(const files::ReadResult& existing) {
  if (!existing.ok() || !take(existing.bytes).fault) return {};
  const std::filesystem::path copy = Config::unreadableCopyPath();
  if (auto s = files::writeAtomically(copy, existing.bytes); !s) {
    Log::config().error("refusing to save over an undecodable config: %{public}s", s.error);
    return copy.filename().string() + " could not be written: " + plainReason(s.error);
  }
  Log::config().notice("kept the undecodable config.json as %{public}s", copy.string());
  return {};
}

// Writes the configuration unless that would lose what the file holds.
Config::SaveResult write(const Config& config, Config::EmptyChains empty) {
  const std::filesystem::path path = Config::filePath();
  const files::ReadResult existing = files::read(path, kMaxConfigBytes);
  // A file that is there but cannot be read may hold the user's chains: never
  // replace what we could not look at.
  if (existing.outcome == files::ReadOutcome::Unreadable) {
    Log::config().error("refusing to save over an unreadable config: %{public}s", existing.error);
    return {"it could not be read: " + plainReason(existing.error)};
  }
  if (config.chains.empty() && empty == Config::EmptyChains::refuse && existing.ok()) {
    const Json old = json::parseOrDiscarded(existing.bytes);
    if (old.is_object()) {
      auto it = old.find("chains");
      if (it != old.end() && it->is_array() && !it->empty() &&
          std::all_of(it->begin(), it->end(), [](const Json& c) { return c.is_object(); })) {
        Log::config().fault("refusing to save an empty config over %ld existing chain(s)",
                            static_cast<long>(it->size()));
        return {"it holds " + std::to_string(it->size()) + " chain(s) and the running configuration none"};
      }
    }
  }
  if (std::string refused = keepUndecodable(existing); !refused.empty()) return {std::move(refused)};
  auto s = files::createDirectories(Config::supportDirectory());
  if (s) s = files::writeAtomically(path, config.encode());
  if (!s) {
    Log::config().error("config save failed: %{public}s", s.error);
    return {plainReason(s.error)};
  }
  return {};
}

// A file written while the device was a global setting: its chains have no
// device of their own and take the top-level one.
void moveGlobalDeviceOntoChains(Config& config, std::string_view bytes) {
  auto deviceless = [](const Chain& c) { return c.deviceUID.empty() && c.deviceName.empty(); };
  if (std::none_of(config.chains.begin(), config.chains.end(), deviceless)) return;
  const Json root = json::parseOrDiscarded(bytes);
  auto topText = [&](const char* key) {
    if (!root.is_object()) return std::string();
    auto it = root.find(key);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string uid = topText("deviceUID");
  const std::string name = topText("deviceNameContains");
  if (uid.empty() && name.empty()) return;
  long moved = 0;
  for (Chain& chain : config.chains) {
    if (!deviceless(chain)) continue;
    chain.deviceUID = uid;
    chain.deviceName = name;
    ++moved;
  }
  config.save();
  Log::config().notice("moved the global device onto %ld chain(s)", moved);
}

}  // namespace

std::filesystem::path Config::supportDirectory() { return files::applicationDataDirectory() / kBundleIdentifier; }

std::filesystem::path Config::earlierSupportDirectory() {
  return files::homeDirectory() / "Library" / "Application Support" / "OstrelAudioAgent";
}

std::filesystem::path Config::filePath() { return supportDirectory() / "config.json"; }

std::filesystem::path Config::unreadableCopyPath() { return supportDirectory() / "config.json.unreadable"; }

std::string ConfigFault::detail() const {
  if (line > 0) return "config.json: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
  return "config.json: " + reason;
}

std::string ConfigFault::summary() const {
  std::string text = "config.json could not be read";
  if (line > 0) return text + " — line " + std::to_string(line);
  if (!key.empty()) return text + " — " + key;
  return text;
}

std::string ConfigFault::summaryWithReason() const {
  return unreadable ? summary() + " (" + reason + ")" : summary();
}

Config Config::load() { return loadWithFault().config; }

LoadedConfig Config::loadWithFault(WhenBroken whenBroken) {
  const bool keeping = whenBroken == WhenBroken::keepRunning;
  migrateLegacyFolder();
  const std::filesystem::path path = filePath();
  files::removeStaleTemporaries(path);  // left by a save that was interrupted
  const files::ReadResult file = files::read(path, kMaxConfigBytes);
  if (file.outcome == files::ReadOutcome::NotFound) {
    const Config defaults;
    if (write(defaults, Config::EmptyChains::refuse)) Log::config().notice("wrote default config to %{public}s", path.string());
    return defaults;
  }
  if (file.outcome == files::ReadOutcome::Unreadable) {
    Log::config().fault(keeping ? "config unreadable — keeping the running configuration: %{public}s"
                                : "config unreadable — starting from defaults, file left as it is: %{public}s",
                        file.error);
    return {Config{}, ConfigFault{0, 0, "", plainReason(file.error), true}};
  }
  Taken taken = take(file.bytes);
  if (taken.fault) {
    Log::config().fault(keeping ? "config decode failed — keeping the running configuration"
                                : "config decode failed — starting from defaults");
    Log::config().error("%{public}s", taken.fault->detail());
    return {Config{}, std::move(taken.fault)};
  }
  if (taken.converted) {
    Log::config().notice("migrated legacy routes/pad config into %ld chains", static_cast<long>(taken.config->chains.size()));
    taken.config->save();
    return std::move(*taken.config);
  }
  moveGlobalDeviceOntoChains(*taken.config, file.bytes);
  return std::move(*taken.config);
}

Config::SaveResult Config::save(EmptyChains empty) const { return write(*this, empty); }

void Config::migrateLegacyFolder() {
  const std::filesystem::path earlier = earlierSupportDirectory();
  if (!files::exists(earlier)) return;
  const std::filesystem::path support = supportDirectory();
  if (auto s = files::createDirectories(support); !s) {
    Log::config().error("migration failed: %{public}s", s.error);
    return;
  }
  for (const char* name : kEarlierFiles) {
    if (!files::exists(earlier / name) || files::exists(support / name)) continue;
    if (auto s = files::moveItem(earlier / name, support / name); !s) {
      Log::config().error("migration failed: %{public}s", s.error);
      return;
    }
    Log::config().notice("migrated %{public}s to the bundle-id folder", name);
  }
  const auto entries = files::list(earlier);
  const bool onlyLeftovers =
      !entries || std::all_of(entries->begin(), entries->end(), [](const auto& e) { return e.name == ".DS_Store"; });
  if (onlyLeftovers) files::removeItem(earlier);  // a failure here changes nothing that matters
}

}  // namespace vorlane
