#pragma once

// The numeric toolkit of the self-tests: note names and frequencies in equal
// temperament (A4 = 440 Hz, MIDI numbering), a pitch estimate from the spectrum of
// the last 8192 samples, and the two test tones. Pure functions and small tone
// sources; nothing here touches a device or a plug-in.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/au/audio_unit.h"

namespace vorlane {

// "F#4" → 369.994 Hz. Sharps only, upper case, one octave digit 0…9; anything else 440.
double frequencyForNoteName(std::string_view name);

struct NoteReading {
  std::string name;  // with its octave ("F#4"), or "—" for no pitch
  int cents = 0;     // −50…+50
  bool operator==(const NoteReading&) const = default;
};
// The nearest note and the deviation from it; ("—", 0) for 0, negatives and NaN.
NoteReading noteNameForFrequency(double hz);

// The fundamental of the last 8192 samples (Hann window, FFT, parabolic interpolation
// of the log power around the strongest bin from bin 3 up); 0 with fewer samples or
// a peak in the top bin. A silent block gives NaN, which reads as "—".
double estimatePitchFFT(std::span<const float> samples, double sampleRate);

// One tone's running phase; made anew for each render run so that it starts at 0.
struct ToneSource {
  double phase = 0;
  double step = 0;  // radians per frame
  static std::shared_ptr<ToneSource> at(double hz, double sampleRate);
};

namespace Diagnostics {

// The harmonic tone at a phase: 0.25 × Σ_{k=1…12} sin(kφ)/k.
float harmonicValue(double phase);
// The harmonic tone at an absolute frame, for generators asked by frame index.
float harmonicSample(uint64_t frame, double step);
// The sine tone at a phase: 0.5 × sin(φ), −6 dBFS.
float sineValue(double phase);

// Input-pull callables for a bare unit: fill each buffer of the list with the tone,
// set its size, advance the phase, answer noErr. A buffer without memory is left alone.
platform::au::PullInputBlock sinePullInput(std::shared_ptr<ToneSource> tone);
platform::au::PullInputBlock harmonicPullInput(std::shared_ptr<ToneSource> tone);

}  // namespace Diagnostics
}  // namespace vorlane
