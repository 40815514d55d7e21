#pragma once

#include <string>
#include <vector>

#include "supervisor/vocal_chain_state.h"

namespace vorlane {

// What the control server may ask of the device supervisor. The supervisor
// implements it; the server holds it weakly and reads it from its own queue.
class ControlTarget {
 public:
  virtual ~ControlTarget() = default;

  // Each queues the change for every instance that takes it and returns at once.
  virtual void setKey(const std::string& key) = 0;
  virtual void setScale(const std::string& scale) = 0;
  virtual void setCorrection(bool on) = 0;

  // Copies of the published lists, taken under the supervisor's mirror lock.
  virtual std::vector<VocalChainState> vocals() const = 0;
  virtual std::vector<std::string> loadedPlugins() const = 0;
};

}  // namespace vorlane
