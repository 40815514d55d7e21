#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/au/audio_unit.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/plist/binary_plist.h"
#include "platform/plist/value.h"

namespace vorlane {

// A hosted plug-in's sound as files: its complete state as the unit reports it, kept
// as a keyed-archive property list. The default state file ("state-<slug>.plist" in
// the support folder) is shared by every chain of the plug-in and backed up before
// each save into it; sound files live where `PresetStore::url` says.
//
// Some units start empty and take a restored state slowly or never, so a save refuses
// to replace a file with a much smaller state unless forced, and a restore is checked
// again after `kAdoptionDelay`.
//
// One per loaded unit, owned by the plug-in host through a shared pointer (the delayed
// check holds it weakly). The host hands over its unit on load and clears it on unload.
class PluginStateFiles : public std::enable_shared_from_this<PluginStateFiles> {
 public:
  // Why a save or restore failed; the texts are shown to the user as they are.
  class StateError : public std::runtime_error {
   public:
    enum class Kind { suspiciouslySmall, noUnit, noState, unreadable, tooLarge };
    static StateError suspiciouslySmall(int64_t newBytes, int64_t existingBytes);
    // A state whose file could not be read back: no save, forced or not, writes it.
    static StateError tooLarge(int64_t newBytes);
    static StateError noUnit();
    static StateError noState();
    static StateError unreadable();

    Kind kind() const { return kind_; }
    // The sizes of `suspiciouslySmall` (`newBytes` also of `tooLarge`).
    int64_t newBytes() const { return newBytes_; }
    int64_t existingBytes() const { return existingBytes_; }

   private:
    StateError(Kind kind, const std::string& text, int64_t newBytes = 0, int64_t existingBytes = 0)
        : std::runtime_error(text), kind_(kind), newBytes_(newBytes), existingBytes_(existingBytes) {}
    Kind kind_;
    int64_t newBytes_, existingBytes_;
  };

  // A folder or file operation of a save failed; the text is the file system's.
  class FileError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct State {
    platform::plist::Dictionary dictionary;
    bool usedDocumentState = false;  // from fullStateForDocument rather than fullState
  };

  // Added to every saved dictionary: which of the unit's two states it came from.
  static constexpr const char* kUsedDocumentStateKey = "__ostrelAgentUsedDocumentState";
  static constexpr platform::Duration kAdoptionDelay = std::chrono::seconds(4);
  // The largest state or sound file read back, what the archive reader takes at most,
  // and so the largest a save writes.
  static constexpr std::size_t kMaxStateFileBytes = platform::plist::binary::Limits{}.maxBytes;

  // `checkQueue` runs the adoption check (the main queue in the program).
  static std::shared_ptr<PluginStateFiles> create(
      std::string name, std::shared_ptr<platform::DispatchQueue> checkQueue = platform::DispatchQueue::main());

  static std::filesystem::path stateFileURL(std::string_view pluginName);
  static std::filesystem::path backupURL(std::string_view pluginName);
  static bool hasSavedState(std::string_view pluginName);
  // The byte count of the dictionary's keyed archive; 0 when it cannot be archived.
  static int64_t stateSize(const platform::plist::Dictionary& dictionary);

  const std::string& name() const { return name_; }
  // The host's unit; none once unloaded. Safe from any thread.
  void setUnit(std::shared_ptr<platform::au::AudioUnit> unit);
  std::shared_ptr<platform::au::AudioUnit> unit() const;

  // The larger of the unit's document state and full state (the document state wins a tie).
  std::optional<State> currentState() const;
  // Writes the current state to `file` (none: the default state file). Without a
  // support folder it fails (FileError, saying why) before anything else. It refuses a
  // state larger than kMaxStateFileBytes, and, unless `force`, one under half the size
  // of the file it replaces or of `minimumBytes`. A save into the default state file
  // first copies the file there, whole, to the backup. Returns the bytes written.
  // Throws StateError, FileError, or the archiver's own error
  // (platform::plist::KeyedArchive::Error) as it is.
  int64_t savePadPatch(const std::optional<std::filesystem::path>& file, bool force, int64_t minimumBytes);
  // Sets the state in `file` (none: the default state file, else its backup) on the
  // unit. Whether a state was set.
  bool restorePadPatch(const std::optional<std::filesystem::path>& file);
  // The named sound when its file exists, else the default state file.
  bool restoreSound(const std::optional<std::string>& sound);
  // Logs whether the unit holds at least half of the `restoredBytes` it was given.
  void checkPadPatchAdopted(int64_t restoredBytes) const;

  PluginStateFiles(std::string name, std::shared_ptr<platform::DispatchQueue> checkQueue);

 private:
  std::string name_;
  std::shared_ptr<platform::DispatchQueue> checkQueue_;
  mutable std::mutex unitMutex_;  // guards only the swap and copy of `unit_`
  std::shared_ptr<platform::au::AudioUnit> unit_;
};

}  // namespace vorlane
