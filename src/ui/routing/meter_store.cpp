/*
 * Holds the meter levels that the routing views poll. update is the only writer. Each call times
 * the gap since the last one, copies the current levels into the previous maps and folds the new
 * readings into the held peaks through decayedPeaks. The drawing side calls displayedLevel and
 * isSilent, which blend or compare the previous and current maps. A key that is missing from the
 * readings ages through missed_: the first miss keeps its levels, and each later miss lets them
 * fall.
 */
#include "ui/routing/meter_store.h"

#include <algorithm>

namespace vorlane::ui {

MeterStore::MeterStore(platform::Clock& clock) : clock_(clock), updatedAt_(clock.absoluteTime()) {}

void MeterStore::update(const std::map<std::string, AudioEngine::Meters>& readings,
                        const std::map<std::string, SupervisorDeviceState>& devices,
                        std::map<std::int32_t, double> midiActivity, std::vector<MidiInputRouter::NoteEvent> notes) {
  notes_ = std::move(notes);
  const double t = clock_.absoluteTime();
  // Updates 0.5 s apart give an interval of 0.25, and 5 ms apart give 0.01, so interpolation never
  // divides by zero or stretches over a pause.
  updateInterval_ = std::clamp(t - updatedAt_, kMinInterval, kMaxInterval);
  updatedAt_ = t;
  for (auto& [key, in] : input_) {
    // A key with a reading clears its miss count; the loop below updates it.
    if (readings.contains(key)) {
      missed_.erase(key);
      continue;
    }
    // The first miss counts 1 and is skipped; from the second miss on, the levels decay.
    if (++missed_[key] <= 1) continue;
    // No engine is published under the key any more: its levels fall as silent
    // readings would, each list keeping its own length.
    auto& out = output_[key];
    previousInput_[key] = in;
    previousOutput_[key] = out;
    in = decayedPeaks(in, {}, int(in.size()), decay_);
    out = decayedPeaks(out, {}, int(out.size()), decay_);
  }
  for (const auto& [key, reading] : readings) {
    const auto state = devices.find(key);
    // A key without a device state gets 0 channels, so its lists empty and every level reads −120.
    const int inputs = state == devices.end() ? 0 : state->second.inputChannels;
    const int outputs = state == devices.end() ? 0 : state->second.outputChannels;
    auto& in = input_[key];
    auto& out = output_[key];
    previousInput_[key] = in;
    previousOutput_[key] = out;
    in = decayedPeaks(in, reading.input, inputs, decay_);
    out = decayedPeaks(out, reading.output, outputs, decay_);
  }
  midiActivity_ = std::move(midiActivity);
}

std::vector<float> MeterStore::decayedPeaks(const std::vector<float>& held, const std::vector<float>& fresh, int count,
                                            float decay) {
  if (count <= 0) return {};
  std::vector<float> result(size_t(count), kFloor);
  for (size_t i = 0; i < result.size(); ++i) {
    const float a = i < held.size() ? held[i] - decay : kFloor;
    const float b = i < fresh.size() ? fresh[i] : kFloor;
    result[i] = std::max(a, b);
  }
  return result;
}

float MeterStore::level(const Levels& levels, const std::string& key, int channel) {
  const auto it = levels.find(key);
  // An unknown key or an out-of-range channel reads as kFloor.
  if (it == levels.end() || channel < 1 || size_t(channel) > it->second.size()) return kFloor;
  return it->second[size_t(channel - 1)];
}

bool MeterStore::isSilent(bool inputSide, const std::string& key, int channel) const {
  const Levels& current = inputSide ? input_ : output_;
  const Levels& previous = inputSide ? previousInput_ : previousOutput_;
  // Both sides of the update must be below kSilence; one loud reading ends the silence.
  return level(current, key, channel) < kSilence && level(previous, key, channel) < kSilence;
}

double MeterStore::interpolation(double now) const {
  // With updatedAt at 10.00 s and an interval of 0.05, now = 10.02 gives 0.4; from 10.05 on, the
  // result stays 1.
  return std::clamp((now - updatedAt_) / updateInterval_, 0.0, 1.0);
}

float MeterStore::displayedLevel(bool inputSide, const std::string& key, int channel, double now) const {
  const float current = level(inputSide ? input_ : output_, key, channel);
  const float previous = level(inputSide ? previousInput_ : previousOutput_, key, channel);
  // Previous −30, current −20 and interpolation 0.4 draw −26.
  return previous + (current - previous) * float(interpolation(now));
}

}  // namespace vorlane::ui
