#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/plugins/plugin_host.h"
#include "platform/au/audio_unit.h"
#include "platform/dispatch.h"

namespace vorlane {

// How the pad sounds: the note of pitch class 0 (C) and the note-on velocity.
struct PadVoice {
  int baseNote = 48;
  std::uint8_t velocity = 90;
};

// Auditions an instrument without MIDI hardware: holds the root, fifth and octave of a
// key on the instrument's unit, presses the same chord once more 5 s later (an
// instrument that loads its samples lazily sounds properly the second time), and
// releases on demand. Lives on the main queue; the pending re-press holds it weakly.
class PadPlayer : public std::enable_shared_from_this<PadPlayer> {
 public:
  // The instrument's unit as it is now; none (or a unit without a MIDI event block)
  // sends nothing, and the player carries on as if it had.
  using Instrument = std::function<std::shared_ptr<platform::au::AudioUnit>()>;

  static constexpr platform::Duration kWarmUpDelay = std::chrono::seconds(5);

  static std::shared_ptr<PadPlayer> create(
      Instrument instrument, PadVoice voice,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());
  // Plays whatever unit the chain's host has loaded at the moment of each message.
  static std::shared_ptr<PadPlayer> create(
      std::shared_ptr<PluginHost> instrument, PadVoice voice,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());

  // The chord of a pitch class: root, fifth and octave, keeping only notes 0 to 127.
  std::vector<std::uint8_t> notes(int pitchClass) const;
  // Starts (or changes to) the chord of `pitchClass` and schedules its one re-press.
  void play(int pitchClass);
  // Releases whatever sounds and presses the chord of `pitchClass`.
  void press(int pitchClass);
  // Cancels the pending re-press and releases every sounding note.
  void releaseAll();
  // The delayed re-press: only while the same chord still sounds.
  void warmUpRepress(int pitchClass);

  const std::vector<std::uint8_t>& sounding() const { return sounding_; }
  std::optional<int> currentPitchClass() const { return currentPitchClass_; }
  bool warmUpPending() const { return warmUpWork_ != nullptr; }
  const PadVoice& voice() const { return voice_; }

  // The pitch class (0…11) of a note name such as "C#", "Eb" or "f♯m"; none if unreadable.
  static std::optional<int> pitchClass(std::string_view name);
  // "48, 55, 60"
  static std::string notesDescription(const std::vector<std::uint8_t>& notes);

 private:
  struct Key {};

 public:
  PadPlayer(Key, Instrument instrument, PadVoice voice, std::shared_ptr<platform::DispatchQueue> mainQueue);

 private:
  void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  Instrument instrument_;
  PadVoice voice_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::vector<std::uint8_t> sounding_;
  std::optional<int> currentPitchClass_;
  std::shared_ptr<platform::Cancellable> warmUpWork_;
};

}  // namespace vorlane
