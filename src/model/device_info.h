#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlane {

// One audio device as the device list reports it (`AudioDevices::Info`). Plain data,
// kept here so that chain resolution can take it without knowing about audio.
struct DeviceInfo {
  uint32_t id = 0;
  std::string uid;
  std::string name;
  int inputChannels = 0;
  int outputChannels = 0;
  double sampleRate = 0;
  bool isUSB = false;
  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace vorlane

// Equal records hash alike: over all seven fields.
template <>
struct std::hash<vorlane::DeviceInfo> {
  size_t operator()(const vorlane::DeviceInfo& d) const noexcept {
    size_t h = std::hash<uint32_t>()(d.id);
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(d.uid));
    mix(std::hash<std::string>()(d.name));
    mix(std::hash<int>()(d.inputChannels));
    mix(std::hash<int>()(d.outputChannels));
    mix(std::hash<double>()(d.sampleRate));
    mix(std::hash<bool>()(d.isUSB));
    return h;
  }
};
