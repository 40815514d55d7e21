#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

// An application as the desktop knows it: the id of its desktop entry (the file's
// name without ".desktop", folders joined with "-") and its Name.
struct DesktopApplication {
  std::string id;
  std::string name;
};

// The keys of a desktop entry's main group ("[Desktop Entry]") that the agent reads.
struct DesktopEntry {
  std::string name, exec;
  bool hidden = false;  // Hidden=true: the desktop treats the entry as deleted

  static DesktopEntry parse(std::string_view text);
};

// The desktop entries of the installed applications (freedesktop layout).
class DesktopEntries {
 public:
  // `folders`: the "applications" folders to read, the first one winning for an id.
  explicit DesktopEntries(std::vector<std::filesystem::path> folders = defaultFolders());

  // The application whose entry's Exec runs `executable` (its first word, found on
  // PATH when it is not a path); none when no entry does. An entry larger than 64 KiB
  // is passed over unread.
  std::optional<DesktopApplication> forExecutable(const std::filesystem::path& executable) const;

  // The "applications" folder of the user's data folder (`files::applicationDataDirectory`),
  // then those of $XDG_DATA_DIRS.
  static std::vector<std::filesystem::path> defaultFolders();

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace vorlane::platform
