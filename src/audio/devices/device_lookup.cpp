/*
 * Lookups over AudioDevices::all() that hide the agent's aggregates and share its one-second
 * cache.
 */
#include "audio/devices/device_lookup.h"

#include "audio/devices/aggregate_devices.h"
#include "platform/text.h"

namespace vorlane::device_lookup {

std::vector<DeviceInfo> withoutAggregates(AudioDevices& devices) {
  auto all = devices.all();
  std::erase_if(all, [](const DeviceInfo& d) { return AggregateDevices::isAggregate(d.uid); });
  return all;
}

std::optional<DeviceInfo> byUID(AudioDevices& devices, const std::string& uid) {
  // Aggregate UIDs are rejected before the search, so find never returns one.
  if (uid.empty() || AggregateDevices::isAggregate(uid)) return std::nullopt;
  return devices.find(uid);
}

std::optional<DeviceInfo> byName(AudioDevices& devices, const std::string& name, const Fits& fits) {
  if (name.empty()) return std::nullopt;
  for (const DeviceInfo& device : withoutAggregates(devices)) {
    // fits is tested before the name, and the first match in system order wins over any closer
    // match that comes later.
    if (!fits(device)) continue;
    if (platform::text::containsIgnoringCaseAndDiacritics(device.name, name)) return device;
  }
  return std::nullopt;
}

}  // namespace vorlane::device_lookup
