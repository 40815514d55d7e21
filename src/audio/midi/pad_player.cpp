/*
 * Turns a pitch class into a three-note chord above a base note and holds it on an instrument
 * unit, sending note-on and note-off messages straight to the unit's MIDI event block. play
 * presses the chord and schedules one delayed re-press on the main queue through a weak pointer,
 * so a player destroyed before the delay runs nothing. press always releases first, which keeps at
 * most one chord sounding; releaseAll cancels the pending work and sends note-offs for every
 * sounding note. A static helper parses note names with ASCII or Unicode accidentals into pitch
 * classes.
 */
#include "audio/midi/pad_player.h"

#include "platform/log.h"

namespace vorlane {

namespace {
// Semitones above the root: unison, fifth, octave.
constexpr int kChordIntervals[] = {0, 7, 12};
}

std::shared_ptr<PadPlayer> PadPlayer::create(Instrument instrument, PadVoice voice,
                                             std::shared_ptr<platform::DispatchQueue> mainQueue) {
  // Only code inside the class can make a Key, so make_shared can reach the public constructor
  // while outside code must go through create.
  return std::make_shared<PadPlayer>(Key{}, std::move(instrument), voice, std::move(mainQueue));
}

std::shared_ptr<PadPlayer> PadPlayer::create(std::shared_ptr<PluginHost> instrument, PadVoice voice,
                                             std::shared_ptr<platform::DispatchQueue> mainQueue) {
  Instrument unitOf;
  // The host is asked for its unit on each message; a null host leaves the function empty, so send
  // sends nothing.
  if (instrument) unitOf = [host = std::move(instrument)] { return host->currentUnit(); };
  return create(std::move(unitOf), voice, std::move(mainQueue));
}

PadPlayer::PadPlayer(Key, Instrument instrument, PadVoice voice, std::shared_ptr<platform::DispatchQueue> mainQueue)
    : instrument_(std::move(instrument)), voice_(voice), mainQueue_(std::move(mainQueue)) {}

std::vector<std::uint8_t> PadPlayer::notes(int pitchClass) const {
  // Wide arithmetic: an extreme base note drops its notes instead of overflowing.
  const std::int64_t root = std::int64_t{voice_.baseNote} + pitchClass % 12;
  std::vector<std::uint8_t> chord;
  for (const int interval : kChordIntervals) {
    const std::int64_t note = root + interval;
    if (note >= 0 && note <= 127) chord.push_back(static_cast<std::uint8_t>(note));
  }
  return chord;
}

void PadPlayer::play(int pitchClass) {
  // Asking again for the chord that already sounds neither re-presses nor reschedules.
  if (currentPitchClass_ == pitchClass && !sounding_.empty()) return;
  press(pitchClass);
  if (warmUpWork_) warmUpWork_->cancel();
  std::weak_ptr<PadPlayer> weak = weak_from_this();
  warmUpWork_ = mainQueue_->asyncAfter(kWarmUpDelay, [weak, pitchClass] {
    if (auto player = weak.lock()) player->warmUpRepress(pitchClass);
  });
}

void PadPlayer::press(int pitchClass) {
  releaseAll();
  const auto chord = notes(pitchClass);
  for (const auto note : chord) send(0x90, note & 0x7F, voice_.velocity & 0x7F);
  sounding_ = chord;
  currentPitchClass_ = pitchClass;
  Log::engine().notice("pad → pitch class %ld (notes %{public}s)", static_cast<long>(pitchClass),
                       notesDescription(chord));
}

void PadPlayer::warmUpRepress(int pitchClass) {
  // A release or a different chord since scheduling makes the re-press do nothing.
  if (currentPitchClass_ != pitchClass || sounding_.empty()) return;
  Log::engine().notice("pad warm-up re-press (pitch class %ld)", static_cast<long>(pitchClass));
  // press starts with releaseAll, which also clears warmUpWork_, so warmUpPending reads false
  // after the re-press.
  press(pitchClass);
}

void PadPlayer::releaseAll() {
  if (warmUpWork_) {
    warmUpWork_->cancel();
    warmUpWork_.reset();
  }
  for (const auto note : sounding_) send(0x80, note & 0x7F, 0);
  sounding_.clear();
  currentPitchClass_.reset();
}

void PadPlayer::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // The unit is fetched again for every message, so if the host's unit changes mid-chord, the
  // notes of one chord can reach different units.
  const auto unit = instrument_ ? instrument_() : nullptr;
  if (!unit) return;
  const auto block = unit->scheduleMidiEventBlock();
  if (!block || !*block) return;
  const std::uint8_t bytes[3] = {status, data1, data2};
  (*block)(platform::au::kEventTimeImmediate, 0, 3, bytes);
}

std::optional<int> PadPlayer::pitchClass(std::string_view name) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // Trims both ends; for example, "  Eb \n" becomes "Eb".
  name = name.substr(first, name.find_last_not_of(kSpace) - first + 1);

  int value = 0;
  switch (name.front()) {
    case 'C': case 'c': value = 0; break;
    case 'D': case 'd': value = 2; break;
    case 'E': case 'e': value = 4; break;
    case 'F': case 'f': value = 5; break;
    case 'G': case 'g': value = 7; break;
    case 'A': case 'a': value = 9; break;
    case 'B': case 'b': value = 11; break;
    default: return std::nullopt;
  }
  constexpr std::string_view kSharp = "\u266F";  // ♯
  constexpr std::string_view kFlat = "\u266D";   // ♭
  std::string_view rest = name.substr(1);
  // Accidentals may repeat and mix: "C##" gives 2 and "Cb" gives -1. Whatever follows them, such
  // as the m of "f♯m", is ignored.
  for (;;) {
    if (rest.starts_with('#')) {
      ++value, rest.remove_prefix(1);
    } else if (rest.starts_with(kSharp)) {
      ++value, rest.remove_prefix(kSharp.size());
    } else if (rest.starts_with('b')) {
      --value, rest.remove_prefix(1);
    } else if (rest.starts_with(kFlat)) {
      --value, rest.remove_prefix(kFlat.size());
    } else {
      break;
    }
  }
  value %= 12;
  // The remainder keeps the dividend's sign, so a negative value is lifted: "Cb" gives -1 % 12 =
  // -1, then 11.
  return value < 0 ? value + 12 : value;
}

std::string PadPlayer::notesDescription(const std::vector<std::uint8_t>& notes) {
  std::string text;
  for (const auto note : notes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(note);
  }
  return text;
}

}  // namespace vorlane
