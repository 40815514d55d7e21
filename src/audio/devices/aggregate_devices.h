#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/devices/audio_devices.h"
#include "platform/plist/value.h"

namespace vorlane {

// Joins an input device and an output device into one private aggregate device so
// that one engine can render both in one callback, finds the aggregate it made
// before for the same pair, and removes every aggregate it made. Runs on the
// supervisor's queue.
class AggregateDevices {
 public:
  // One sub-device inside an aggregate, with where its first input and first output
  // channel lie among the aggregate's channels (0-based).
  struct Layout {
    AudioDevices::Info device;
    int inputOffset = 0;
    int outputOffset = 0;
    bool operator==(const Layout&) const = default;
  };

  // The aggregate itself and its two sub-devices, input device first.
  struct Combined {
    AudioDevices::Info device;
    Layout input;
    Layout output;
    bool operator==(const Combined&) const = default;
  };

  static constexpr std::string_view uidPrefix = "com.quessa.engine.agg.";
  // Whether the UID is one of the agent's own aggregates: a means of running a split
  // chain, never a device a chain is given.
  static bool isAggregate(std::string_view uid) { return uid.starts_with(uidPrefix); }

  // FNV-1a 64 over the text's bytes, in base 36 (0-9, a-z), no leading zeros.
  static std::string stableHash(std::string_view text);
  // The prefix and the stable hash of "<input UID>|<output UID>".
  static std::string uid(std::string_view inputUID, std::string_view outputUID);
  // What the hardware is asked to create for the pair.
  static platform::plist::Dictionary description(const AudioDevices::Info& input, const AudioDevices::Info& output);

  explicit AggregateDevices(AudioDevices& devices) : devices_(devices) {}
  // Over the process's device list.
  static AggregateDevices& shared();

  // The aggregate for the pair, made when it does not exist yet; none when a side is
  // an aggregate itself, a device is absent, or creation fails.
  std::optional<Combined> combine(const std::string& inputUID, const std::string& outputUID);
  // Destroys every device whose UID begins with the prefix.
  void removeAll();

 private:
  AudioDevices& devices_;
};

}  // namespace vorlane
