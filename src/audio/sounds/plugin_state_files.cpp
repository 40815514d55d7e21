#include "audio/sounds/plugin_state_files.h"

#include <algorithm>

#include "audio/sounds/preset_store.h"
#include "audio/sounds/slug.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/plist/keyed_archive.h"

namespace vorlane {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::plist::Dictionary;
using platform::plist::KeyedArchive;
using platform::plist::Value;

// ---------------------------------------------------------------- StateError

PluginStateFiles::StateError PluginStateFiles::StateError::suspiciouslySmall(int64_t newBytes, int64_t existingBytes) {
  return StateError(Kind::suspiciouslySmall,
                    "the plugin reported only " + std::to_string(newBytes) + " bytes of state, versus " +
                        std::to_string(existingBytes) +
                        " already saved — this usually means it has not actually loaded a patch",
                    newBytes, existingBytes);
}
PluginStateFiles::StateError PluginStateFiles::StateError::tooLarge(int64_t newBytes) {
  return StateError(Kind::tooLarge,
                    "the plugin's state is " + std::to_string(newBytes) + " bytes; a sound file holds at most " +
                        std::to_string(kMaxStateFileBytes),
                    newBytes);
}
PluginStateFiles::StateError PluginStateFiles::StateError::noUnit() {
  return StateError(Kind::noUnit, "no plugin loaded");
}
PluginStateFiles::StateError PluginStateFiles::StateError::noState() {
  return StateError(Kind::noState, "plugin returned no state");
}
PluginStateFiles::StateError PluginStateFiles::StateError::unreadable() {
  return StateError(Kind::unreadable, "saved patch could not be read");
}

// ---------------------------------------------------------------- paths

fs::path PluginStateFiles::stateFileURL(std::string_view pluginName) {
  return Config::supportDirectory() / ("state-" + slug(pluginName) + ".plist");
}

fs::path PluginStateFiles::backupURL(std::string_view pluginName) {
  return Config::supportDirectory() / ("state-" + slug(pluginName) + ".previous.plist");
}

bool PluginStateFiles::hasSavedState(std::string_view pluginName) { return files::exists(stateFileURL(pluginName)); }

int64_t PluginStateFiles::stateSize(const Dictionary& dictionary) {
  try {
    return static_cast<int64_t>(KeyedArchive::archive(dictionary).size());
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------- the unit

std::shared_ptr<PluginStateFiles> PluginStateFiles::create(std::string name,
                                                           std::shared_ptr<platform::DispatchQueue> checkQueue) {
  return std::make_shared<PluginStateFiles>(std::move(name), std::move(checkQueue));
}

PluginStateFiles::PluginStateFiles(std::string name, std::shared_ptr<platform::DispatchQueue> checkQueue)
    : name_(std::move(name)), checkQueue_(std::move(checkQueue)) {}

void PluginStateFiles::setUnit(std::shared_ptr<platform::au::AudioUnit> unit) {
  std::lock_guard lock(unitMutex_);
  unit_.swap(unit);
  // The previous unit (if this was the last reference) is released outside the lock.
}

std::shared_ptr<platform::au::AudioUnit> PluginStateFiles::unit() const {
  std::lock_guard lock(unitMutex_);
  return unit_;
}

namespace {

std::optional<PluginStateFiles::State> currentStateOf(const platform::au::AudioUnit& unit) {
  std::optional<Dictionary> doc = unit.fullStateForDocument();
  std::optional<Dictionary> full = unit.fullState();
  const int64_t docSize = doc ? PluginStateFiles::stateSize(*doc) : 0;
  const int64_t fullSize = full ? PluginStateFiles::stateSize(*full) : 0;
  if (doc && docSize >= fullSize && docSize > 0) return PluginStateFiles::State{std::move(*doc), true};
  if (full && fullSize > 0) return PluginStateFiles::State{std::move(*full), false};
  return std::nullopt;
}

}  // namespace

std::optional<PluginStateFiles::State> PluginStateFiles::currentState() const {
  auto held = unit();
  if (!held) return std::nullopt;
  return currentStateOf(*held);
}

// ---------------------------------------------------------------- save

int64_t PluginStateFiles::savePadPatch(const std::optional<fs::path>& file, bool force, int64_t minimumBytes) {
  if (std::string why = Config::whyNoSupportDirectory(); !why.empty()) throw FileError(why);
  const fs::path defaultFile = stateFileURL(name_);
  const fs::path target = file.value_or(defaultFile);
  if (!unit()) throw StateError::noUnit();
  std::optional<State> state = currentState();
  if (!state) throw StateError::noState();

  state->dictionary[kUsedDocumentStateKey] = state->usedDocumentState;
  const std::string data = KeyedArchive::archive(state->dictionary);  // its error goes to the caller as it is
  const auto n = static_cast<int64_t>(data.size());
  // A file that could never be read back is no sound: nothing is written.
  if (data.size() > kMaxStateFileBytes) throw StateError::tooLarge(n);

  if (!force) {
    // Only the size of what is there counts, however large it is.
    const std::optional<std::uintmax_t> existing = files::regularFileSize(target);
    const int64_t threshold = existing ? std::max<int64_t>(static_cast<int64_t>(*existing), minimumBytes)
                                       : std::max<int64_t>(minimumBytes, 0);
    if (threshold != 0 && n * 2 < threshold) throw StateError::suspiciouslySmall(n, threshold);
  }

  if (auto s = files::createDirectories(target.parent_path()); !s) throw FileError(s.error);
  if (target == defaultFile) {
    // The old backup is replaced only by a complete copy: deleting it first and then
    // failing to copy would leave no earlier state at all once the new one is written.
    // The copy is of the file as it is, whatever its size (one an earlier version
    // wrote may be larger than a read takes). Without a file yet, the copy fails before
    // it touches the backup.
    (void)files::copyFileAtomically(target, backupURL(name_));
  }
  if (auto s = files::writeAtomically(target, data); !s) throw FileError(s.error);

  Log::engine().notice("pad patch saved — %ld keys, %ld bytes → %{public}s",
                       static_cast<long>(state->dictionary.size()), static_cast<long>(n),
                       target.filename().string());
  return n;
}

// ---------------------------------------------------------------- restore

bool PluginStateFiles::restorePadPatch(const std::optional<fs::path>& file) {
  auto held = unit();
  if (!held) return false;
  const fs::path defaultFile = stateFileURL(name_);
  fs::path path = file.value_or(defaultFile);
  // Left by saves that were interrupted: the file's own temporaries and, for the
  // default state, those of its backup's copy (as large as the state), whichever of the
  // two is then read.
  files::removeStaleTemporaries(path);
  if (path == defaultFile) files::removeStaleTemporaries(backupURL(name_));

  if (!files::exists(path)) {
    const fs::path backup = backupURL(name_);
    if (path != defaultFile || !files::exists(backup)) return false;
    Log::engine().fault("patch missing for %{public}s — falling back to %{public}s", name_,
                        backup.filename().string());
    path = backup;
  }

  Dictionary dictionary;
  bool asDocument = false;
  try {
    files::ReadResult read = files::read(path, kMaxStateFileBytes);
    if (!read.ok()) throw FileError(read.error);
    std::optional<Value> root = KeyedArchive::unarchive(read.bytes);
    Dictionary* dict = root ? root->get<Dictionary>() : nullptr;
    if (!dict) throw StateError::unreadable();
    dictionary = std::move(*dict);
    auto marker = dictionary.find(kUsedDocumentStateKey);
    if (marker != dictionary.end()) {
      const bool* flag = marker->second.get<bool>();
      asDocument = flag && *flag;
      dictionary.erase(marker);
    }
    if (asDocument)
      held->setFullStateForDocument(dictionary);
    else
      held->setFullState(dictionary);
  } catch (const std::exception& e) {
    Log::engine().error("pad patch restore failed: %{public}s", e.what());
    return false;
  }

  const int64_t bytes = stateSize(dictionary);
  Log::engine().notice("pad patch applied — %ld keys via %s, %ld bytes", static_cast<long>(dictionary.size()),
                       asDocument ? "fullStateForDocument" : "fullState", static_cast<long>(bytes));
  std::weak_ptr<PluginStateFiles> weak = weak_from_this();
  checkQueue_->asyncAfter(kAdoptionDelay, [weak, bytes] {
    if (auto self = weak.lock()) self->checkPadPatchAdopted(bytes);
  });
  return true;
}

bool PluginStateFiles::restoreSound(const std::optional<std::string>& sound) {
  if (sound) {
    const fs::path file = PresetStore::url(name_, *sound);
    if (files::exists(file)) return restorePadPatch(file);
  }
  return restorePadPatch(std::nullopt);
}

void PluginStateFiles::checkPadPatchAdopted(int64_t restoredBytes) const {
  // Holds the unit for the length of the check, even if the host unloads it meanwhile.
  auto held = unit();
  if (!held) return;
  std::optional<State> state = currentStateOf(*held);
  if (!state) return;
  const int64_t live = stateSize(state->dictionary);
  if (live * 2 < restoredBytes)
    Log::engine().fault("pad patch not adopted after 4s — %ld of %ld bytes; the pad will be silent",
                        static_cast<long>(live), static_cast<long>(restoredBytes));
  else
    Log::engine().notice("pad patch adopted — %ld bytes live", static_cast<long>(live));
}

}  // namespace vorlane
