#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorlane {

// A 1-based channel number as stored: any integer the file holds. Whether it names a
// channel of a device is judged where the chain is resolved against that device.
using ChannelNumber = int64_t;

// Where a chain's signal comes from: input channels of its input device, or MIDI
// sources that play its instrument plug-in.
class ChainSource {
 public:
  // The tag of a source in its stored form: "audio" or "midi".
  enum class Kind { audio, midi };

  // 1-based input channel numbers.
  static ChainSource audioInputs(std::vector<ChannelNumber> channels = {});
  // MIDI source names.
  static ChainSource midi(std::vector<std::string> sources = {});

  ChainSource() = default;  // audio inputs, none

  Kind kind() const { return std::holds_alternative<Audio>(value_) ? Kind::audio : Kind::midi; }
  bool isMIDI() const { return kind() == Kind::midi; }
  // The input channels; empty for a MIDI source.
  const std::vector<ChannelNumber>& channels() const;
  // The MIDI source names; empty for an audio source.
  const std::vector<std::string>& midiSources() const;

  // "in 1+2" / "no input", or the MIDI source names joined by ", " / "no MIDI".
  std::string summary() const;

  bool operator==(const ChainSource&) const = default;

 private:
  struct Audio {
    std::vector<ChannelNumber> channels;
    bool operator==(const Audio&) const = default;
  };
  struct Midi {
    std::vector<std::string> sources;
    bool operator==(const Midi&) const = default;
  };
  std::variant<Audio, Midi> value_;
};

}  // namespace vorlane
