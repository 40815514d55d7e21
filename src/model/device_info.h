#pragma once

#include <cstdint>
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
