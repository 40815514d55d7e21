/*
 * Finds the desktop application whose launcher runs a given executable. forExecutable walks each
 * folder's .desktop files recursively, derives an id from each file's relative path and considers
 * only the first file per id. Each entry is parsed from its Desktop Entry group, and hidden
 * entries or those without Exec are skipped. The program named by Exec, after any leading env
 * settings, is looked up on PATH and compared with the executable by canonical path.
 */
#include "platform/desktop_entries.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "platform/key_file.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

// Far beyond any real entry: a larger file is read no further.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The entry in `file`; an empty one when it cannot be read or is larger than an entry.
DesktopEntry readEntry(const fs::path& file) {
  const auto read = files::read(file, kMaxEntryBytes);
  // A failed read gives an empty entry, whose empty exec makes forExecutable skip it.
  return read.ok() ? DesktopEntry::parse(read.bytes) : DesktopEntry{};
}

// The Exec value's words: a double-quoted word may hold spaces and backslash escapes.
std::vector<std::string> execWords(const std::string& exec) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i >= exec.size()) break;
    std::string word;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        // A backslash makes the next character literal, so \" stays in the word. A backslash at
        // the very end is kept as is.
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      // Steps past the closing quote; without one, i ends past the end, which also ends the outer
      // loop. Example: "a b" c gives the words a b and c.
      ++i;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') word += exec[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The program an Exec value runs, past a leading env and its settings.
std::string execProgram(const std::string& exec) {
  const auto words = execWords(exec);
  size_t i = 0;
  // Example: env LANG=C foo --x skips env and LANG=C and gives foo.
  if (i < words.size() && words[i] == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

fs::path findOnPath(const std::string& program) {
  // A name with a slash is used as given, without a PATH search.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH components are skipped, not taken as the current directory.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

fs::path resolvedPath(const fs::path& p) {
  std::error_code ec;
  const auto r = fs::canonical(p, ec);
  // When canonicalisation fails, for example on a missing file, the path is compared as given.
  return ec ? p : r;
}

}  // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
  DesktopEntry entry;
  keyfile::forEachEntry(text, [&entry](std::string_view group, std::string_view key, std::string_view value) {
    if (group != "Desktop Entry") return;
    if (key == "Name") entry.name = value;
    if (key == "Exec") entry.exec = value;
    // Hidden counts only for the exact value true.
    if (key == "Hidden") entry.hidden = value == "true";
  });
  return entry;
}

DesktopEntries::DesktopEntries(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

std::vector<fs::path> DesktopEntries::defaultFolders() {
  std::vector<fs::path> folders;
  // The user's folder comes first, so its entries hide system entries with the same id.
  if (const auto data = files::applicationDataDirectory()) folders.push_back(*data / "applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the usual default list.
  std::istringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty()) folders.push_back(fs::path(dir) / "applications");
  return folders;
}

std::optional<DesktopApplication> DesktopEntries::forExecutable(const fs::path& executable) const {
  if (executable.empty()) return std::nullopt;
  const fs::path target = resolvedPath(executable);
  std::set<std::string> seen;  // an id found earlier hides the same id in later folders
  for (const auto& folder : folders_) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // The id is the path below the folder without its extension, with slashes turned to dashes:
      // kde/foo.desktop gives kde-foo.
      std::string id = fs::relative(it->path(), folder, ec).replace_extension().string();
      for (auto& c : id)
        if (c == '/') c = '-';
      // Only the first file with an id counts, even when it is hidden or runs something else.
      if (!seen.insert(id).second) continue;
      const DesktopEntry entry = readEntry(it->path());
      if (entry.hidden || entry.exec.empty()) continue;
      const fs::path program = findOnPath(execProgram(entry.exec));
      // Both sides are canonicalised, so a symlink and its target match.
      if (program.empty() || resolvedPath(program) != target) continue;
      // An entry without a Name is shown by its id.
      return DesktopApplication{id, entry.name.empty() ? id : entry.name};
    }
  }
  return std::nullopt;
}

}  // namespace vorlane::platform
