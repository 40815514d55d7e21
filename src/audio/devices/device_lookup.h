#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"

namespace vorlane::device_lookup {

// Finding the device that a chain, a side of a pair or a request names. The agent's
// own aggregates are a means of running a pair, never a device anyone names: a UID of
// one counts as absent, and the search by name passes them by. Each caller brings its
// own test of which devices fit (outputs, inputs, both).

using Fits = std::function<bool(const DeviceInfo&)>;

// Every device in the system's order but the agent's own aggregates: what menus offer.
std::vector<DeviceInfo> withoutAggregates(AudioDevices& devices);

// The device with exactly this UID; none for an empty UID, one not present, or one of
// the agent's own aggregates.
std::optional<DeviceInfo> byUID(AudioDevices& devices, const std::string& uid);

// The first device in the system's order, the agent's aggregates passed by, that
// `fits` and whose name contains `name` ignoring case and diacritics; none for an
// empty name.
std::optional<DeviceInfo> byName(AudioDevices& devices, const std::string& name, const Fits& fits);

}  // namespace vorlane::device_lookup
