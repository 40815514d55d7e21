/*
 * Manages a freedesktop autostart entry for the agent. The constructor resolves the executable,
 * the rule that decides whether it counts as installed, and the entry file's path. state reads the
 * entry back, and setEnabled writes or removes it under a process-wide lock and then reads the
 * state again. The helpers judge whether an executable path is a stable install and encode that
 * path for the entry's Exec key.
 */
#include "app/login_item.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/desktop_entries.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process_tree.h"

namespace vorlane::app {
namespace fs = std::filesystem;
namespace {

// The menu and the control server may switch at the same moment.
std::mutex& switchLock() {
  static std::mutex m;
  return m;
}

constexpr size_t kMaxEntryBytes = 64 * 1024;

// The entry's text, or none when there is no readable plain file within the bound.
// Never blocks on something that is not a file.
std::optional<std::string> readEntry(const fs::path& path) {
  platform::files::ReadResult r = platform::files::read(path, kMaxEntryBytes);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

// The comparison is component by component and purely lexical: "/tmp/x/a" is under "/tmp" and
// "/tmp/", but "/tmpfoo/a" is not.
bool isUnder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// An error while testing a marker counts as absent.
bool hasBuildTreeAbove(const fs::path& file) {
  std::error_code ec;
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    for (const char* marker : {"CMakeCache.txt", "build.ninja", "CMakeFiles"})
      if (fs::exists(dir / marker, ec)) return true;
    // The root's parent is the root itself, so without this check the walk would never end.
    if (dir == dir.root_path()) break;
  }
  return false;
}

}  // namespace

LoginItem::LoginItem(Setup setup)
    : executable_(setup.executable.empty() ? runningExecutable() : setup.executable),
      isInstalled_(setup.isInstalled ? std::move(setup.isInstalled) : InstalledRule(isStableInstallPath)) {
  const auto folder = setup.autostartFolder.empty() ? defaultAutostartFolder() : setup.autostartFolder;
  // Without a folder, entryFile_ stays empty and noFolder_ keeps the reason that setEnabled
  // reports.
  if (folder)
    entryFile_ = *folder / (std::string(kBundleId) + ".desktop");
  else
    noFolder_ = "there is no autostart folder: " + platform::files::whyNoHomeDirectory();
}

// An empty XDG_CONFIG_HOME is ignored in the same way.
std::optional<fs::path> LoginItem::defaultAutostartFolder() {
  // A relative XDG_CONFIG_HOME is ignored, as the desktop conventions say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "autostart";
  if (const auto home = platform::files::homeDirectory()) return *home / ".config" / "autostart";
  return std::nullopt;
}

fs::path LoginItem::runningExecutable() { return platform::ownExecutable(); }

bool LoginItem::isStableInstallPath(const fs::path& executable) {
  const std::string text = executable.string();
  // The path is rejected if it is relative, ends in " (deleted)" or holds a control character.
  if (!executable.is_absolute() || text.ends_with(" (deleted)")) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(executable, ec);
  if (ec || !fs::is_regular_file(real, ec)) return false;
  std::vector<fs::path> temporary = {"/tmp", "/var/tmp", "/dev/shm", "/run", "/proc"};
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && fs::path(tmp).is_absolute())
    temporary.push_back(fs::weakly_canonical(tmp, ec));
  for (const auto& t : temporary)
    if (!t.empty() && (isUnder(real, t) || isUnder(executable, t))) return false;
  return !hasBuildTreeAbove(real);
}

// Each stage escapes the output of the one before. For example, /opt/a$b% becomes "/opt/a\$b%"
// after quoting, then "/opt/a\$b%%", then "/opt/a\\$b%%".
std::string LoginItem::execArgument(const std::string& path) {
  // Quoted, with the four characters that are special inside quotes escaped...
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // ...a percent sign kept from being read as a field code...
  std::string fields;
  for (char c : quoted) {
    fields += c;
    if (c == '%') fields += '%';
  }
  // ...and the backslashes escaped once more as any string value of the file is.
  std::string value;
  for (char c : fields) {
    value += c;
    if (c == '\\') value += '\\';
  }
  return value;
}

std::string LoginItem::desktopEntry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vorlane\n"
         "Comment=Live-sound plug-in host\n"
         "Exec=" +
         execArgument(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// notFound wins over whatever the folder holds, and an entry marked hidden counts as
// notRegistered.
LoginItemState LoginItem::state() const {
  if (!isInstalled_(executable_)) return LoginItemState::notFound;
  if (entryFile_.empty()) return LoginItemState::notRegistered;
  const auto text = readEntry(entryFile_);
  if (!text || platform::DesktopEntry::parse(*text).hidden) return LoginItemState::notRegistered;
  return LoginItemState::enabled;
}

// Switching on when already enabled, or off when notRegistered, writes nothing. Switching off from
// notFound still removes the entry.
LoginItemSwitch LoginItem::setEnabled(bool on) {
  std::lock_guard serialised(switchLock());
  namespace files = platform::files;
  const auto before = state();
  std::optional<std::string> error;
  const char* action = nullptr;
  if (on && before != LoginItemState::enabled) {
    action = "register";
    if (before == LoginItemState::notFound) {
      error = kNotInstalled;
    } else if (entryFile_.empty()) {
      error = noFolder_;
    } else if (auto s = files::createDirectories(entryFile_.parent_path()); !s) {
      error = s.error;
    } else if (auto w = files::writeAtomically(entryFile_, desktopEntry(executable_)); !w) {
      error = w.error;
    }
  } else if (!on && before != LoginItemState::notRegistered) {
    action = "unregister";
    std::error_code ec;
    // With an error_code, removing a missing file returns false without setting the code.
    fs::remove(entryFile_, ec);  // an entry already gone is fine
    if (ec) error = entryFile_.string() + ": " + ec.message();
  }
  if (error) Log::lifecycle().error("login item %s failed: %{public}s", action, *error);
  // The state is read again from disk, so the reply reflects what was actually written and not
  // what was asked for.
  const auto after = state();
  Log::lifecycle().notice("login item → %{public}s", name(after));
  return {after, error};
}

}  // namespace vorlane::app
