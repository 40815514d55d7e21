/*
 * Keeps each plug-in's saved sounds as .plist files in presets/<plug-in slug>/ under the support
 * folder, with display names kept by slug in that folder's index.json. The index is read in either
 * the two-member form or the earlier bare object of names. setName and trash change it with a
 * read-change-write under one process-wide lock. list joins the folder listing with the index and
 * falls back to prettify for unnamed files. importExistingPatch copies the plug-in's default state
 * file in as the sound "Default".
 */
#include "audio/sounds/preset_store.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "audio/sounds/plugin_state_files.h"
#include "audio/sounds/slug.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr const char* kIndexFile = "index.json";
// A few names per sound: anything near this size is not an index of ours.
constexpr std::size_t kMaxIndexBytes = 4u << 20;

// Index updates are read-change-write; one lock keeps two writers in this process
// from overwriting each other's names.
std::mutex& indexMutex() {
  // A function-local static, so it is built on first use and its construction is thread-safe.
  static std::mutex m;
  return m;
}

// One value that is not a string rejects the whole object rather than being skipped, so a damaged
// index reads as no index.
std::optional<std::map<std::string, std::string>> stringObject(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace(k, v.get<std::string>());
  }
  return out;
}

// A missing file, one over kMaxIndexBytes, an unreadable one and one that is not JSON all give
// nullopt, and callers treat them alike as having no index.
std::optional<nlohmann::json> readJson(const fs::path& path) {
  files::removeStaleTemporaries(path);  // left by an index write that was interrupted
  files::ReadResult r = files::read(path, kMaxIndexBytes);
  if (!r.ok()) return std::nullopt;
  try {
    return nlohmann::json::parse(r.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The two-member form {"plugin": …, "names": {…}}.
std::optional<PresetStore::Index> fullIndex(const nlohmann::json& j) {
  // Members other than "plugin" and "names" are ignored; "names" must pass stringObject.
  if (!j.is_object()) return std::nullopt;
  auto plugin = j.find("plugin");
  auto names = j.find("names");
  if (plugin == j.end() || !plugin->is_string() || names == j.end()) return std::nullopt;
  auto map = stringObject(*names);
  if (!map) return std::nullopt;
  return PresetStore::Index{plugin->get<std::string>(), std::move(*map)};
}

std::vector<std::string> sortedForDisplay(std::vector<std::string> names) {
  // Stable, so names that compare equal keep the order in which the folder listing gave them.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return platform::text::compareLocalizedStandard(a, b) < 0;
  });
  return names;
}

}  // namespace

std::string PresetStore::slug(std::string_view text) { return vorlane::slug(text); }

// Splits on '-' and skips empty parts, so "a--b" gives "A B". For example, "sunday-pad" gives the
// parts "sunday" and "pad", which become "Sunday Pad". The `<=` lets the part after the last dash
// be handled, and start = end + 1 then ends the loop.
std::string PresetStore::prettify(std::string_view slug) {
  std::string out;
  size_t start = 0;
  while (start <= slug.size()) {
    size_t end = slug.find('-', start);
    if (end == std::string_view::npos) end = slug.size();
    if (end > start) {
      const icu::UnicodeString part = icu::UnicodeString::fromUTF8(
          icu::StringPiece(slug.data() + start, static_cast<int32_t>(end - start)));
      // Takes one or two UTF-16 units, so a leading character outside the BMP is uppercased whole
      // and not split from its surrogate pair; `end > start` guarantees the part is not empty.
      const int32_t firstLength = U16_LENGTH(part.char32At(0));
      icu::UnicodeString first(part, 0, firstLength);
      icu::UnicodeString rest(part, firstLength);
      std::string word;
      first.toUpper().toUTF8String(word);
      word += platform::text::lowercased([&] {
        std::string r;
        rest.toUTF8String(r);
        return r;
      }());
      if (!out.empty()) out += ' ';
      out += word;
    }
    start = end + 1;
  }
  return out;
}

fs::path PresetStore::folder(std::string_view plugin) {
  return Config::supportDirectory() / "presets" / slug(plugin);
}

fs::path PresetStore::url(std::string_view plugin, std::string_view name) {
  return folder(plugin) / (slug(name) + ".plist");
}

PresetStore::Index PresetStore::loadIndex(std::string_view plugin) { return readIndex(plugin).index; }

PresetStore::ReadIndex PresetStore::readIndex(std::string_view plugin) {
  // A missing or unreadable index, or a bare one, takes its plug-in name from the argument.
  Index empty{std::string(plugin), {}};
  auto j = readJson(folder(plugin) / kIndexFile);
  if (!j) return {empty, false};
  if (auto full = fullIndex(*j)) return {*full, true};
  if (auto bare = stringObject(*j)) return {Index{std::string(plugin), std::move(*bare)}, false};
  return {empty, false};
}

void PresetStore::saveIndex(const Index& index, std::string_view plugin) {
  const fs::path dir = folder(plugin);
  (void)files::createDirectories(dir);
  try {
    // ordered_json writes "plugin" before "names", and the names come out in the map's slug order.
    nlohmann::ordered_json j;
    j["plugin"] = index.plugin;
    j["names"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : index.names) j["names"][k] = v;
    (void)files::writeAtomically(dir / kIndexFile, j.dump());
  } catch (const std::exception&) {
    // A name that cannot be encoded (invalid UTF-8) leaves the index as it was.
  }
}

void PresetStore::setName(std::string_view name, std::string_view plugin) {
  std::lock_guard lock(indexMutex());
  auto [index, twoMembers] = readIndex(plugin);
  // The key is the slug, so two names with the same slug share one entry, and the later name
  // replaces the earlier.
  const std::string key = slug(name);
  auto it = index.names.find(key);
  // A file in the earlier bare form already maps the name once read, but is rewritten
  // all the same, so that it names its plug-in from now on.
  if (twoMembers && it != index.names.end() && it->second == name && index.plugin == plugin) return;
  index.names[key] = std::string(name);
  index.plugin = std::string(plugin);
  saveIndex(index, plugin);
}

std::vector<PresetStore::Entry> PresetStore::list(std::string_view plugin) {
  const Index index = loadIndex(plugin);
  const fs::path dir = folder(plugin);
  auto listing = files::list(dir);
  if (!listing) return {};
  // A missing folder gives an empty list before this point; files without the .plist extension,
  // including index.json, are skipped.
  std::vector<Entry> entries;
  for (const files::Entry& f : *listing) {
    const fs::path name(f.name);
    if (name.extension() != ".plist") continue;
    Entry e;
    e.slug = name.stem().string();
    auto named = index.names.find(e.slug);
    e.name = named != index.names.end() ? named->second : prettify(e.slug);
    e.url = dir / f.name;
    // A modification time of 0 is taken as unreadable, which leaves savedAt empty.
    if (f.modified != 0) e.savedAt = f.modified;
    e.bytes = static_cast<int64_t>(f.size);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return platform::text::compareLocalizedStandard(a.name, b.name) < 0;
  });
  return entries;
}

std::vector<std::string> PresetStore::plugins() {
  const fs::path root = Config::supportDirectory() / "presets";
  auto listing = files::list(root);
  if (!listing) return {};
  std::vector<std::string> names;
  for (const files::Entry& f : *listing) {
    // A folder without a valid two-member index shows its prettified folder name instead.
    if (!f.isDirectory) continue;
    std::optional<Index> index;
    if (auto j = readJson(root / f.name / kIndexFile)) index = fullIndex(*j);
    names.push_back(index ? index->plugin : prettify(f.name));
  }
  return sortedForDisplay(std::move(names));
}

void PresetStore::trash(std::string_view name, std::string_view plugin) {
  const fs::path file = url(plugin, name);
  // A sound without a file returns here and leaves its index entry as it is.
  if (!files::exists(file)) return;
  std::string error;
  if (!files::moveToTrash(file, &error)) throw Error(error);
  {
    // The name is forgotten only after the move succeeds; a failed move throws first, so the index
    // is not touched.
    std::lock_guard lock(indexMutex());
    Index index = loadIndex(plugin);
    if (index.names.erase(slug(name)) > 0) saveIndex(index, plugin);
  }
  Log::config().notice("preset trashed — %{public}s (%{public}s)", std::string(name), std::string(plugin));
}

std::optional<PresetStore::Entry> PresetStore::importExistingPatch(std::string_view plugin) {
  // Without a support folder there is no state file to import, nor a folder to put
  // it in (which the launch has said).
  if (!Config::whyNoSupportDirectory().empty()) return std::nullopt;
  const std::string name(plugin);
  const fs::path source = PluginStateFiles::stateFileURL(plugin);
  const fs::path destination = url(plugin, "Default");
  // Runs at most once per plug-in, because an existing "Default" is never overwritten.
  if (!files::exists(source) || files::exists(destination)) return std::nullopt;
  files::Status s = files::createDirectories(destination.parent_path());
  // Read whole and written atomically: a copy that fails half-way must not leave a
  // truncated "Default" that would then never be imported again.
  if (s) {
    // The read is capped at the state file limit, so a larger state file fails here and the
    // failure is logged.
    files::ReadResult bytes = files::read(source, PluginStateFiles::kMaxStateFileBytes);
    s = bytes.ok() ? files::writeAtomically(destination, bytes.bytes) : files::Status::failure(bytes.error);
  }
  if (!s) {
    Log::config().error("could not import patch for %{public}s: %{public}s", name, s.error);
    return std::nullopt;
  }
  setName("Default", plugin);
  Log::config().notice("imported existing patch for %{public}s as \"%{public}s\"", name, "Default");
  // The entry is looked up in the listing by slug "default", so it carries the name, size and time
  // that list reports.
  for (Entry& e : list(plugin)) {
    if (e.slug == "default") return std::move(e);
  }
  return std::nullopt;
}

int64_t PresetStore::largestBytes(std::string_view plugin) {
  std::error_code ec;
  // Uses the error_code form, so a missing state file counts as 0 instead of throwing.
  const auto stateSize = fs::file_size(PluginStateFiles::stateFileURL(plugin), ec);
  int64_t largest = ec ? 0 : static_cast<int64_t>(stateSize);
  for (const Entry& e : list(plugin)) largest = std::max(largest, e.bytes);
  return largest;
}

}  // namespace vorlane

// Mixes every member that operator== compares, so equal entries hash equal; a missing savedAt adds
// 0.
size_t std::hash<vorlane::PresetStore::Entry>::operator()(const vorlane::PresetStore::Entry& e) const noexcept {
  size_t h = std::hash<std::string>()(e.slug);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(e.name));
  mix(std::hash<std::string>()(e.url.string()));
  mix(e.savedAt ? std::hash<double>()(*e.savedAt) : 0);
  mix(std::hash<int64_t>()(e.bytes));
  return h;
}
