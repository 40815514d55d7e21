#pragma once

// The default machine's pitch corrector ("Sim Tune"): it detects the pitch of a
// monophonic voice and shifts the voice itself to the nearest note of the selected key
// and scale while correction is on; with correction off the input passes unchanged.
// Parameters: "Scale Root", "Scale Type", "Correction On/Off" and "Range". Its saved
// state holds every parameter, so a restored state brings back the key it was saved in.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/au/au_pitch_detector.h"
#include "platform/sim/au/au_pitch_shifter.h"
#include "platform/sim/au/au_sim_unit.h"

namespace vorlane::platform::sim {

class SimPitchCorrector final : public SimUnit {
 public:
  static constexpr au::ParameterAddress kScaleRoot = 0, kScaleType = 1, kCorrection = 2, kRange = 3;

  // `corrects` false: a corrector that ignores its key (the voice passes unshifted
  // whatever the parameters say), for proving that checks of correction can fail.
  SimPitchCorrector(const au::ComponentDescription& description, uint32_t channels, bool corrects = true);
  SimPitchCorrector(const au::ComponentDescription& description, SimUnitOptions options, bool corrects = true);
  static SimUnitOptions defaults(uint32_t channels);

  static const std::vector<std::string>& rootNames();
  static const std::vector<std::string>& scaleNames();
  // Pitch classes above the root that a scale type allows (bit i: i semitones).
  static uint16_t scaleMask(size_t scaleType);
  // The note (MIDI number) to correct `midi` to: the nearest allowed note; between two
  // equally near ones the one already held, else the lower one.
  static int targetNote(double midi, int root, uint16_t mask, std::optional<int> held);
  // Pitch analyses run since the unit was made (one per hop of about 10 ms).
  uint64_t analyses() const { return analyses_; }

 protected:
  void prepare(double sampleRate, uint32_t inputChannels, uint32_t outputChannels, uint32_t maxFrames) override;
  bool process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
               uint32_t frames) override;

 private:
  void analyse();

  const bool corrects_;
  double sampleRate_ = 48000;
  PitchDetector detector_;
  PitchShifter shifter_;
  std::vector<float> history_;  // the newest samples of the mono mix, oldest first
  size_t filled_ = 0;
  size_t sinceAnalysis_ = 0;
  size_t hop_ = 512;
  // Where in its hop this instance starts (a share of the hop): instances made one
  // after another analyse in different render cycles rather than all in the same one.
  double hopPhase_ = 0;
  uint64_t analyses_ = 0;
  double targetRatio_ = 1;
  std::optional<int> held_;
  std::vector<float> silence_;
};

}  // namespace vorlane::platform::sim
