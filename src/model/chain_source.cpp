/*
 * Builds ChainSource values as one alternative of its variant and reads them back; each accessor
 * returns its alternative's list, or a static empty one for the other kind, and summary joins them
 * into short text.
 */
#include "model/chain_source.h"

namespace vorlane {

ChainSource ChainSource::audioInputs(std::vector<ChannelNumber> channels) {
  ChainSource s;
  s.value_ = Audio{std::move(channels)};
  return s;
}

ChainSource ChainSource::midi(std::vector<std::string> sources) {
  ChainSource s;
  s.value_ = Midi{std::move(sources)};
  return s;
}

const std::vector<ChannelNumber>& ChainSource::channels() const {
  // A function-local static, so the returned reference stays valid when the source holds MIDI.
  static const std::vector<ChannelNumber> none;
  const Audio* a = std::get_if<Audio>(&value_);
  return a ? a->channels : none;
}

const std::vector<std::string>& ChainSource::midiSources() const {
  static const std::vector<std::string> none;
  const Midi* m = std::get_if<Midi>(&value_);
  return m ? m->sources : none;
}

std::string ChainSource::summary() const {
  std::string text;
  if (isMIDI()) {
    const auto& sources = midiSources();
    if (sources.empty()) return "no MIDI";
    for (size_t i = 0; i < sources.size(); ++i) text += (i ? ", " : "") + sources[i];
    return text;
  }
  const auto& ins = channels();
  if (ins.empty()) return "no input";
  text = "in ";
  // Channels {1, 2} give "in 1+2".
  for (size_t i = 0; i < ins.size(); ++i) text += (i ? "+" : "") + std::to_string(ins[i]);
  return text;
}

}  // namespace vorlane
