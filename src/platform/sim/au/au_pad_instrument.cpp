/*
 * Sixteen-voice pad synth driven only by MIDI bytes. handleMidi starts, releases or clears voices.
 * process mixes each live voice into every output channel while stepping its attack/held/release
 * envelope. Voices, pedal state and sample rate are render-side state that prepare resets. Each
 * voice sums three slightly detuned sines, each with an optional second harmonic.
 */
#include "platform/sim/au/au_pad_instrument.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlane::platform::sim {
namespace {
// Parameter addresses, used both when building the parameter list and when reading values in
// process.
constexpr au::ParameterAddress kVolume = 0, kAttack = 1, kRelease = 2, kBrightness = 3;

std::vector<SimParameterInfo> padParameters() {
  return {{"Volume", kVolume, 0, 1, 0.5f, std::nullopt},
          {"Attack", kAttack, 0.001f, 5, 0.3f, std::nullopt},
          {"Release", kRelease, 0.01f, 10, 1.0f, std::nullopt},
          {"Brightness", kBrightness, 0, 1, 0.5f, std::nullopt}};
}
}  // namespace

// Instrument setup: no input bus, MIDI accepted, and 64 extra bytes reserved in the document
// state.
SimUnitOptions SimPadInstrument::defaults() {
  SimUnitOptions o;
  o.inputBusCount = 0;
  o.takesMidi = true;
  o.documentStateExtraBytes = 64;
  return o;
}

SimPadInstrument::SimPadInstrument(const au::ComponentDescription& description, SimUnitOptions options)
    : SimUnit(description, std::move(options), padParameters()) {}

// Silences every voice and lifts the pedal, so nothing from an earlier stream keeps sounding at
// the new rate.
void SimPadInstrument::prepare(double sampleRate, uint32_t, uint32_t, uint32_t) {
  sampleRate_ = sampleRate;
  voices_ = {};
  pedal_ = false;
}

int SimPadInstrument::activeVoices() const {
  return int(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.stage != Voice::Stage::off; }));
}

// Takes the first idle voice. When all 16 are busy, it steals the one with the lowest envelope
// level.
void SimPadInstrument::noteOn(int note, int velocity) {
  Voice* chosen = nullptr;
  for (auto& v : voices_)
    if (v.stage == Voice::Stage::off) {
      chosen = &v;
      break;
    }
  if (!chosen)  // steal the quietest voice
    chosen = &*std::min_element(voices_.begin(), voices_.end(),
                                [](const Voice& a, const Voice& b) { return a.level < b.level; });
  *chosen = Voice{};
  chosen->stage = Voice::Stage::attack;
  chosen->note = note;
  // MIDI velocity scaled to 0..1, so 100 gives about 0.787.
  chosen->velocity = float(velocity) / 127.0f;
}

// Every attacking or held voice on this note is affected, including duplicates of the same note.
// While the pedal is down they are only marked, and they keep sounding until the pedal lifts.
void SimPadInstrument::noteOff(int note) {
  for (auto& v : voices_)
    if (v.note == note && (v.stage == Voice::Stage::attack || v.stage == Voice::Stage::held)) {
      if (pedal_)
        v.sustained = true;
      else
        v.stage = Voice::Stage::release;
    }
}

void SimPadInstrument::handleMidi(const uint8_t* bytes, size_t length) {
  if (length < 1) return;
  // The low nibble (MIDI channel) is dropped, so all channels play the same pad.
  const uint8_t kind = bytes[0] & 0xF0;
  const int a = length > 1 ? bytes[1] : 0, b = length > 2 ? bytes[2] : 0;
  if (kind == 0x90 && b > 0) noteOn(a, b);
  // Note-on with velocity 0 counts as note-off, as in running-status MIDI.
  if (kind == 0x80 || (kind == 0x90 && b == 0)) noteOff(a);
  if (kind == 0xB0) {
    // Controller 64 (sustain): 64 and above is down. On release, every voice held by the pedal
    // enters its release stage.
    if (a == 64) {
      pedal_ = b >= 64;
      if (!pedal_)
        for (auto& v : voices_)
          if (v.sustained) {
            v.sustained = false;
            v.stage = Voice::Stage::release;
          }
    }
    // Controller 120 (all sound off) silences at once, while 123 (all notes off) lets voices fade
    // through their release.
    if (a == 120)
      for (auto& v : voices_) v = Voice{};
    if (a == 123)
      for (auto& v : voices_)
        if (v.stage != Voice::Stage::off) v.stage = Voice::Stage::release;
  }
}

bool SimPadInstrument::process(const float* const*, uint32_t, float* const* out, uint32_t outputChannels,
                               uint32_t frames) {
  // Output is cleared first because voices are added into it with +=.
  for (uint32_t c = 0; c < outputChannels; ++c) std::fill_n(out[c], frames, 0.0f);
  if (outputChannels == 0) return true;
  const float volume = parameterAt(kVolume)->current();
  // Seconds to a per-sample level increment: 0.3 s at 44100 Hz is 13230 samples, a step of about
  // 7.56e-5. The max with 1 keeps the increment at most 1.
  const float attackStep = 1.0f / float(std::max(1.0, parameterAt(kAttack)->current() * sampleRate_));
  const float releaseStep = 1.0f / float(std::max(1.0, parameterAt(kRelease)->current() * sampleRate_));
  const float bright = parameterAt(kBrightness)->current();
  bool any = false;
  for (auto& v : voices_) {
    if (v.stage == Voice::Stage::off) continue;
    any = true;
    // Equal-tempered pitch from the MIDI note: note 69 gives 440 Hz and note 60 about 261.6 Hz.
    const double f = 440.0 * std::pow(2.0, (v.note - 69) / 12.0);
    static constexpr double detune[3] = {1.0, 1.0035, 0.9965};
    for (uint32_t i = 0; i < frames; ++i) {
      if (v.stage == Voice::Stage::attack && (v.level += attackStep) >= 1.0f) {
        v.level = 1.0f;
        v.stage = Voice::Stage::held;
      } else if (v.stage == Voice::Stage::release && (v.level -= releaseStep) <= 0.0f) {
        v.level = 0;
        v.stage = Voice::Stage::off;
        // The voice ended partway through the buffer, so its remaining frames get nothing from it.
        break;
      }
      float s = 0;
      for (int k = 0; k < 3; ++k) {
        const double ph = v.phase[k];
        // Brightness adds the second harmonic at up to half the fundamental's amplitude.
        s += float(std::sin(2 * std::numbers::pi * ph) + bright * 0.5 * std::sin(4 * std::numbers::pi * ph));
        v.phase[k] = ph + f * detune[k] / sampleRate_;
        // Phase is kept in [0,1) so it never grows large enough to lose precision.
        v.phase[k] -= std::floor(v.phase[k]);
      }
      // Three oscillators with harmonics can peak near 4.5, and the 0.1 factor keeps the summed
      // voices well below full scale.
      const float sample = s * v.level * v.velocity * volume * 0.1f;
      for (uint32_t c = 0; c < outputChannels; ++c) out[c][i] += sample;
    }
  }
  // True when no voice was sounding at the start of this buffer, meaning the output is all zeros.
  return !any;
}

}  // namespace vorlane::platform::sim
