#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorlane {

// The sound operations the plug-in windows and the sound menu call on the device
// supervisor. Sounds are kept per plug-in name and shared by every chain running it.
class ControlSurface {
 public:
  // A sound name that gives no file name (no Latin letter or digit in it).
  class SoundNameError : public std::invalid_argument {
   public:
    SoundNameError() : std::invalid_argument("a sound name needs at least one Latin letter or digit") {}
  };

  virtual ~ControlSurface() = default;

  // The sound remembered for the plug-in, as last published (up to 250 ms old).
  virtual std::optional<std::string> activePreset(const std::string& plugin) const = 0;
  // Loads the sound into every running instance of the plug-in and remembers it; returns at once.
  virtual void recallPreset(const std::string& sound, const std::string& plugin) = 0;
  // Saves a running instance's state as the sound; the bytes written. Throws
  // PluginHost::StateError (among them "no plugin loaded"), the state files' errors
  // and SoundNameError.
  virtual int64_t savePreset(const std::string& sound, const std::string& plugin, bool force) = 0;
  // Moves the sound's file to the Trash and forgets it where it was remembered.
  // Throws PresetStore::Error and SoundNameError.
  virtual void deletePreset(const std::string& sound, const std::string& plugin) = 0;
};

}  // namespace vorlane
