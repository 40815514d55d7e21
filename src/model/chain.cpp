/*
 * Derives a chain's engine key and its one-line summary from its fields.
 */
#include "model/chain.h"

namespace vorlane {

std::string Chain::deviceKey() const {
  std::string outputKey = outputDeviceKey();
  // A MIDI chain, or one whose input UID is empty or equal to the output UID, runs on the output
  // key alone.
  if (!source.isMIDI() && !inputDeviceUID.empty() && inputDeviceUID != deviceUID)
    return "split:" + inputDeviceUID + "|" + outputKey;
  return outputKey;
}

std::string Chain::outputDeviceKey() const { return deviceUID.empty() ? "name:" + deviceName : deviceUID; }

std::string Chain::summary() const {
  std::string text = source.summary() + " → " + (plugin ? *plugin : std::string("wire")) + " → out ";
  if (outputChannels.empty()) return text + "—";
  for (size_t i = 0; i < outputChannels.size(); ++i) text += (i ? "+" : "") + std::to_string(outputChannels[i]);
  return text;
}

}  // namespace vorlane
