#pragma once

// The chain row's rules that need no widget: the setup hint, channel lists and their
// Mono/Stereo choice, gain steps, menu titles, the vocal range shown, the patch
// state and MIDI note names. The row's controls show and hand on what these give.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/chain.h"
#include "model/device_info.h"
#include "model/keys/vocal_range.h"
#include "supervisor/published_state.h"

namespace vorlane::ui::rows {

// One of three fixed texts when the chain cannot do anything yet, else none. Only
// one is given: a MIDI chain without sources names that, whatever else is missing.
std::optional<std::string> setupHint(const Chain& chain);

// The lines under a row's columns, in order: the setup hint (enabled chains only),
// then the supervisor's device issue, configuration error and load failure.
struct StatusLine {
  enum class Tone { secondary, warning, alert };
  std::string symbol;
  std::string text;
  Tone tone;
  bool operator==(const StatusLine&) const = default;
};
std::vector<StatusLine> statusLines(const Chain& chain, const std::optional<SupervisorChainStatus>& status);

// The source is audio and reads from its own device, other than the output device.
bool isSplit(const Chain& chain);
// Input channels of an audio source; empty for MIDI.
const std::vector<ChannelNumber>& inputChannelList(const Chain& chain);
// MIDI source names; empty for an audio source.
const std::vector<std::string>& midiSourceNames(const Chain& chain);

// More than one channel shows as "Stereo".
bool isStereo(const std::vector<ChannelNumber>& channels);
// "Stereo": [f, f + 1] from the first channel (1 without one); "Mono": cut to the first.
std::vector<ChannelNumber> setStereo(const std::vector<ChannelNumber>& channels, bool stereo);
// The list with the entry at `position` replaced by `channel`.
std::vector<ChannelNumber> setChannel(std::vector<ChannelNumber> channels, size_t position, ChannelNumber channel);
// "in 3" / "out 2".
std::string channelLabel(const std::string& word, ChannelNumber channel);
// "word 1" … "word max(count, 1)": a device of unknown size still offers channel 1.
std::vector<std::string> channelMenuTitles(const std::string& word, int count);

// A MIDI source turned on (appended unless present) or off (every equal entry removed).
std::vector<std::string> setMidiSource(std::vector<std::string> names, const std::string& name, bool on);

// The slider's value in steps of 0.5 dB, halves away from zero.
float snapGain(double sliderDb);
// "+3.5 dB", "-1.5 dB".
std::string gainText(float gainDb);

// "Same as output — <name>" ("none" without an output device name).
std::string sameAsOutputTitle(const Chain& chain);
// "<name>  ·  <inputs> in".
std::string inputDeviceTitle(const DeviceInfo& device);
// "<name>  ·  <outputs> out  ·  <whole Hz> Hz".
std::string outputDeviceTitle(const DeviceInfo& device);

// The range's name; "Generic" for the generic range and for none.
std::string rangeName(std::optional<VocalRange> range);

// The line under the plug-in controls: none, or "no saved patch" (a warning) / "loaded".
struct PatchState {
  std::string text;
  bool warning = false;
};
std::optional<PatchState> patchState(bool hasPatch, bool pluginLoaded);

// C, C♯ … B followed by the octave: 60 is C4, 0 is C-1.
std::string midiNoteName(int note);

}  // namespace vorlane::ui::rows
