#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "control/login_item_state.h"

namespace vorlane::app {

// "Start with this Mac" on a freedesktop system: an autostart entry named after the
// bundle id in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) whose Exec
// is the agent's absolute path. The entry there and not hidden means enabled, no
// entry means notRegistered, and an agent that runs from somewhere it will not stay
// (a build folder, a temporary mount) is notFound whatever the folder holds.
// requiresApproval does not occur here. Without an autostart folder (no absolute
// XDG_CONFIG_HOME or home) there is no entry, and switching on fails saying why.
class LoginItem {
 public:
  static constexpr const char* kBundleId = "com.quessa.agent";
  static constexpr const char* kNotInstalled =
      "the agent must be installed first: it runs from a build or temporary folder";

  // Whether a program at this path stays there.
  using InstalledRule = std::function<bool(const std::filesystem::path& executable)>;

  struct Setup {
    std::filesystem::path autostartFolder;  // empty: defaultAutostartFolder()
    std::filesystem::path executable;       // empty: the running program
    InstalledRule isInstalled;              // empty: isStableInstallPath
  };

  explicit LoginItem(Setup setup = {});

  LoginItemState state() const;
  // Registers (writes the entry) or unregisters (removes it) when the state asks
  // for it, and reports the state afterwards with the error's text on failure.
  // Switches from any thread are serialised; the entry is replaced atomically.
  LoginItemSwitch setEnabled(bool on);

  // Empty without an autostart folder.
  const std::filesystem::path& entryFile() const { return entryFile_; }
  const std::filesystem::path& executable() const { return executable_; }

  // $XDG_CONFIG_HOME/autostart when absolute, else ~/.config/autostart; none with neither.
  static std::optional<std::filesystem::path> defaultAutostartFolder();
  static std::filesystem::path runningExecutable();
  // An existing absolute path outside temporary places and outside any build tree.
  static bool isStableInstallPath(const std::filesystem::path& executable);
  // The entry's text for an agent at `executable`.
  static std::string desktopEntry(const std::filesystem::path& executable);
  // `path` as one argument of a desktop entry's Exec key, quoted and escaped so
  // that it names exactly that file.
  static std::string execArgument(const std::string& path);

 private:
  std::filesystem::path entryFile_;
  std::string noFolder_;  // why there is no entry file
  std::filesystem::path executable_;
  InstalledRule isInstalled_;
};

}  // namespace vorlane::app
