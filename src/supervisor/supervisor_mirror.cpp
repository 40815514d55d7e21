// The supervisor's side of the published state: the mirror tick and the reads, which
// its `Mirror` carries out, and the two device lists the routing window asks for.

#include "supervisor/device_supervisor.h"

namespace vorlane {

void DeviceSupervisor::refreshMirror() {
  assertOnQueue("refreshMirror");
  mirror_.refresh();
}

DeviceSupervisor::Snapshot DeviceSupervisor::snapshot() const {
  assertOnQueue("snapshot");
  return mirror_.snapshot();
}

std::vector<VocalChainState> DeviceSupervisor::vocalChainStates(const std::map<std::string, ChainStatus>& status) const {
  assertOnQueue("vocalChainStates");
  return mirror_.vocalChainStates(status);
}

DeviceSupervisor::UIState DeviceSupervisor::published() const { return mirror_.published(); }

std::map<std::string, AudioEngine::Meters> DeviceSupervisor::meters() const { return mirror_.meters(); }

std::vector<VocalChainState> DeviceSupervisor::vocals() const { return mirror_.vocals(); }

std::vector<std::string> DeviceSupervisor::loadedPlugins() const { return mirror_.loadedPlugins(); }

std::vector<DeviceInfo> DeviceSupervisor::outputDevices() {
  auto all = plainDevices();
  std::erase_if(all, [](const DeviceInfo& d) { return d.outputChannels < 1; });
  return all;
}

std::vector<DeviceInfo> DeviceSupervisor::inputDevices() {
  auto all = plainDevices();
  std::erase_if(all, [](const DeviceInfo& d) { return d.inputChannels < 1; });
  return all;
}

}  // namespace vorlane
