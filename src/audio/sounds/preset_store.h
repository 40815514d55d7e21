#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// Saved sounds: one property-list file per sound in presets/<plug-in slug>/ under the
// support folder, with the display names in that folder's index.json. No state of its
// own: every call goes to the file system. Shared by every chain of the same plug-in.
class PresetStore {
 public:
  // index.json: the plug-in's name and the display name of each sound by slug.
  struct Index {
    std::string plugin;
    std::map<std::string, std::string> names;
    bool operator==(const Index&) const = default;
  };

  // One saved sound.
  struct Entry {
    std::string slug;                // the file name without ".plist"
    std::string name;                // the display name
    std::filesystem::path url;       // the .plist file
    std::optional<double> savedAt;   // modification time, Unix seconds; none when unreadable
    int64_t bytes = 0;               // file size; 0 when unreadable
    bool operator==(const Entry&) const = default;
  };

  // A failed move to the Trash, with the file system's text.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  static std::string slug(std::string_view text);
  // "sunday-pad" → "Sunday Pad".
  static std::string prettify(std::string_view slug);

  // presets/<slug of plugin>/<slug of name>.plist. Creates nothing.
  static std::filesystem::path url(std::string_view plugin, std::string_view name);
  // The plug-in's sounds, sorted by display name the way a file browser sorts.
  static std::vector<Entry> list(std::string_view plugin);
  // The names of the plug-ins that have a sounds folder, sorted.
  static std::vector<std::string> plugins();
  static void setName(std::string_view name, std::string_view plugin);
  // Moves the sound's file to the Trash and forgets its name. Throws `Error`.
  static void trash(std::string_view name, std::string_view plugin);
  // Turns the plug-in's sound state file into the sound "Default" unless that exists.
  static std::optional<Entry> importExistingPatch(std::string_view plugin);
  // The largest of the sound state file and the saved sounds, in bytes.
  static int64_t largestBytes(std::string_view plugin);

  static Index loadIndex(std::string_view plugin);
  static void saveIndex(const Index& index, std::string_view plugin);

 private:
  // The index and whether the file holds it in the two-member form (not the earlier
  // bare object of names, nor missing or unreadable).
  struct ReadIndex {
    Index index;
    bool twoMembers = false;
  };
  static ReadIndex readIndex(std::string_view plugin);
  static std::filesystem::path folder(std::string_view plugin);
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::PresetStore::Entry> {
  size_t operator()(const vorlane::PresetStore::Entry& e) const noexcept;
};
