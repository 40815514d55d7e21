#pragma once

// The default machine's instrument: a small polyphonic pad played through the MIDI
// event block (note on/off, sustain, all sound off, all notes off).

#include <array>

#include "platform/sim/au/au_sim_unit.h"

namespace vorlane::platform::sim {

class SimPadInstrument final : public SimUnit {
 public:
  explicit SimPadInstrument(const au::ComponentDescription& description, SimUnitOptions options = defaults());
  static SimUnitOptions defaults();
  // Voices sounding (render-thread state; read it between renders).
  int activeVoices() const;

 protected:
  void prepare(double sampleRate, uint32_t inputChannels, uint32_t outputChannels, uint32_t maxFrames) override;
  void handleMidi(const uint8_t* bytes, size_t length) override;
  bool process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
               uint32_t frames) override;

 private:
  struct Voice {
    enum class Stage { off, attack, held, release } stage = Stage::off;
    int note = 0;
    float velocity = 0;
    float level = 0;
    double phase[3] = {0, 0, 0};
    bool sustained = false;  // released while the pedal was down
  };
  void noteOn(int note, int velocity);
  void noteOff(int note);
  std::array<Voice, 16> voices_{};
  double sampleRate_ = 44100;
  bool pedal_ = false;
};

}  // namespace vorlane::platform::sim
