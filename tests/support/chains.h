#pragma once

// The chain most tests start from: audio inputs to outputs on one device, with an
// optional plug-in.

#include <optional>
#include <string>
#include <vector>

#include "model/chain.h"

namespace vorlane::testing {

inline Chain audioChain(const std::string& name, const std::string& uid, std::vector<ChannelNumber> inputs,
                        std::vector<ChannelNumber> outputs, std::optional<std::string> plugin = std::nullopt) {
  Chain c;
  c.name = name;
  c.deviceUID = uid;
  c.source = ChainSource::audioInputs(std::move(inputs));
  c.outputChannels = std::move(outputs);
  c.plugin = std::move(plugin);
  return c;
}

}  // namespace vorlane::testing
