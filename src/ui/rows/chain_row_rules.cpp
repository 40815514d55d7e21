/*
 * Helpers behind ChainRow that keep no state. From a chain, a device or a number they derive the
 * setup hint and status lines, the channel and MIDI-source lists after an edit, the snapped gain,
 * and the text of labels and menu titles.
 */
#include "ui/rows/chain_row_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlane::ui::rows {

std::optional<std::string> setupHint(const Chain& chain) {
  // Only the first missing piece is reported: MIDI sources for a MIDI source, then input channels
  // for an audio source, then output channels.
  if (chain.source.isMIDI() && chain.source.midiSources().empty()) return "no MIDI source selected";
  if (!chain.source.isMIDI() && chain.source.channels().empty()) return "no input channel selected";
  if (chain.outputChannels.empty()) return "no output channel selected";
  return std::nullopt;
}

std::vector<StatusLine> statusLines(const Chain& chain, const std::optional<SupervisorChainStatus>& status) {
  using Tone = StatusLine::Tone;
  std::vector<StatusLine> lines;
  // A disabled chain gets no setup hint.
  if (chain.enabled)
    if (const auto hint = setupHint(chain)) lines.push_back({"questionmark.circle", *hint, Tone::secondary});
  // Without a status only the hint can show. With one, a device issue, a configuration error and a
  // load failure each add a line, which gives four lines at most.
  if (!status) return lines;
  if (status->deviceIssue)
    lines.push_back({"cable.connector.slash", "not running \u2014 " + *status->deviceIssue, Tone::warning});
  if (status->configError)
    lines.push_back({"exclamationmark.triangle.fill", "not running \u2014 " + *status->configError, Tone::warning});
  if (status->loadFailure) lines.push_back({"exclamationmark.triangle.fill", *status->loadFailure, Tone::alert});
  return lines;
}

bool isSplit(const Chain& chain) {
  // A split chain has an audio source whose input device UID is set and differs from the output's;
  // an empty input UID counts as the same device.
  return !chain.source.isMIDI() && !chain.inputDeviceUID.empty() && chain.inputDeviceUID != chain.deviceUID;
}

const std::vector<ChannelNumber>& inputChannelList(const Chain& chain) { return chain.source.channels(); }

const std::vector<std::string>& midiSourceNames(const Chain& chain) { return chain.source.midiSources(); }

bool isStereo(const std::vector<ChannelNumber>& channels) { return channels.size() > 1; }

std::vector<ChannelNumber> setStereo(const std::vector<ChannelNumber>& channels, bool stereo) {
  if (stereo) {
    // Stereo pairs the first channel with the next one: {3} gives {3,4}, and {} gives {1,2}. Mono
    // keeps only the first channel and returns a list of zero or one channel unchanged.
    const ChannelNumber first = channels.empty() ? 1 : channels.front();
    return {first, first + 1};
  }
  if (channels.size() <= 1) return channels;
  return {channels.front()};
}

std::vector<ChannelNumber> setChannel(std::vector<ChannelNumber> channels, size_t position, ChannelNumber channel) {
  // A position past the end leaves the list unchanged.
  if (position < channels.size()) channels[position] = channel;
  return channels;
}

std::string channelLabel(const std::string& word, ChannelNumber channel) {
  return word + " " + std::to_string(channel);
}

std::vector<std::string> channelMenuTitles(const std::string& word, int count) {
  std::vector<std::string> titles;
  // A count below 1 still gives one title: word "in" with count 0 gives just "in 1".
  for (int k = 1; k <= std::max(count, 1); ++k) titles.push_back(channelLabel(word, k));
  return titles;
}

std::vector<std::string> setMidiSource(std::vector<std::string> names, const std::string& name, bool on) {
  if (on) {
    // A name already present is not added again, so the list holds no duplicates from here.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  } else {
    std::erase(names, name);
  }
  return names;
}

// Snaps to the nearest 0.5 dB: 2.74 doubles to 5.48, rounds to 5 and halves to 2.5. std::round
// rounds halves away from zero.
float snapGain(double sliderDb) { return float(std::round(sliderDb * 2) / 2); }

std::string gainText(float gainDb) {
  char text[32];
  // %+.1f always prints a sign and one decimal: 0.5 gives "+0.5 dB" and 0 gives "+0.0 dB".
  std::snprintf(text, sizeof text, "%+.1f dB", double(gainDb));
  return text;
}

std::string sameAsOutputTitle(const Chain& chain) {
  return "Same as output \u2014 " + (chain.deviceName.empty() ? std::string("none") : chain.deviceName);
}

std::string inputDeviceTitle(const DeviceInfo& device) {
  return device.name + "  \u00B7  " + std::to_string(device.inputChannels) + " in";
}

std::string outputDeviceTitle(const DeviceInfo& device) {
  // A non-finite sample rate shows as 0 Hz; a finite rate is truncated toward zero, so 44100.9
  // shows as 44100.
  const auto hz = std::isfinite(device.sampleRate) ? static_cast<long long>(device.sampleRate) : 0LL;
  return device.name + "  \u00B7  " + std::to_string(device.outputChannels) + " out  \u00B7  " +
         std::to_string(hz) + " Hz";
}

std::string rangeName(std::optional<VocalRange> range) {
  // Having no range shows as "Generic".
  return range ? std::string(range->name()) : std::string("Generic");
}

std::optional<PatchState> patchState(bool hasPatch, bool pluginLoaded) {
  // Without a saved patch the state is returned with its flag set; a patch that is loaded gives
  // "loaded"; a patch not yet loaded gives no state.
  if (!hasPatch) return PatchState{"no saved patch", true};
  if (pluginLoaded) return PatchState{"loaded", false};
  return std::nullopt;
}

std::string midiNoteName(int note) {
  static const char* const kNames[12] = {"C",         "C\u266F", "D",         "D\u266F", "E",         "F",
                                         "F\u266F", "G",         "G\u266F", "A",         "A\u266F", "B"};
  // note % 12 picks the name and note / 12 - 1 the octave: 60 gives "C4", and 69 gives index 9 and
  // octave 4.
  return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

}  // namespace vorlane::ui::rows
