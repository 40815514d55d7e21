#pragma once

// What the routing window's meters and MIDI views draw: per device key, the displayed
// level of every channel on each side with a peak hold that falls 2 dB per update, the
// previous levels and the timing to interpolate between updates, each MIDI source's
// time since its last packet, and the notes of the last few seconds. Not observable:
// the views poll it as they redraw. Main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/midi/midi_input_router.h"
#include "platform/clock.h"
#include "supervisor/published_state.h"

namespace vorlane::ui {

class MeterStore {
 public:
  // Per device key, dBFS per device channel (index 0 = channel 1).
  using Levels = std::map<std::string, std::vector<float>>;

  static constexpr float kFloor = -120;       // no signal
  static constexpr float kSilence = -59;      // below this on both sides of an update: silent
  static constexpr float kDecay = 2;          // dB a held level falls per update
  static constexpr double kInitialInterval = 0.05;
  static constexpr double kMinInterval = 0.01;
  static constexpr double kMaxInterval = 0.25;

  // Times its updates on `clock` (absolute time); the first interval counts from now.
  explicit MeterStore(platform::Clock& clock = platform::Clock::system());

  // One update from the engines' readings, the device states of the same snapshot,
  // the MIDI sources' activity and the recent notes. A device key missing from the
  // readings keeps its levels for one update (a missed reading does not flicker);
  // after that they fall as silence does, so a stopped engine's meters empty.
  void update(const std::map<std::string, AudioEngine::Meters>& readings,
              const std::map<std::string, SupervisorDeviceState>& devices,
              std::map<std::int32_t, double> midiActivity, std::vector<MidiInputRouter::NoteEvent> notes);

  // The peak-hold step for one side of one device: `count` entries, each the larger of
  // the held value less `decay` (−120 past the held list) and the new reading (−120
  // past the readings).
  static std::vector<float> decayedPeaks(const std::vector<float>& held, const std::vector<float>& fresh, int count,
                                         float decay = kDecay);
  // The stored level of a 1-based channel, −120 when there is none.
  static float level(const Levels& levels, const std::string& key, int channel);
  // Both the current and the previous level of the channel are below −59 dBFS.
  bool isSilent(bool inputSide, const std::string& key, int channel) const;

  // How far a drawing at absolute time `now` is from the previous to the current
  // levels: (now − updatedAt) / updateInterval within 0…1.
  double interpolation(double now) const;
  // The level to draw at `now`: previous + (current − previous) × interpolation.
  float displayedLevel(bool inputSide, const std::string& key, int channel, double now) const;

  const Levels& input() const { return input_; }
  const Levels& output() const { return output_; }
  const Levels& previousInput() const { return previousInput_; }
  const Levels& previousOutput() const { return previousOutput_; }
  // Seconds since each connected source's last packet by unique id; infinity: never.
  const std::map<std::int32_t, double>& midiActivity() const { return midiActivity_; }
  // The notes of the last 4 s, oldest first.
  const std::vector<MidiInputRouter::NoteEvent>& notes() const { return notes_; }
  double updatedAt() const { return updatedAt_; }
  double updateInterval() const { return updateInterval_; }
  float decay() const { return decay_; }
  platform::Clock& clock() const { return clock_; }

 private:
  platform::Clock& clock_;
  Levels input_;
  Levels output_;
  std::map<std::int32_t, double> midiActivity_;
  std::vector<MidiInputRouter::NoteEvent> notes_;
  Levels previousInput_;
  Levels previousOutput_;
  // Updates in a row that each device key was missing from the readings.
  std::map<std::string, int> missed_;
  double updatedAt_;
  double updateInterval_ = kInitialInterval;
  float decay_ = kDecay;
};

}  // namespace vorlane::ui
