/*
 * Pitch corrector that pushes a mono mix of the input into a history window. Every hop (about 10
 * ms) it runs the detector on that window, picks the nearest allowed note of the chosen key and
 * sets the shifter's ratio and period. Between analyses, process feeds each chunk through the
 * shifter with the latest ratio, or copies the input through when correction is off. prepare must
 * run before process, since it sizes the history, hop and silence buffers.
 */
#include "platform/sim/au/au_pitch_corrector.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vorlane::platform::sim {
namespace {

// Detector search bounds for one voice type; the Range parameter indexes this table.
struct RangeBounds {
  const char* name;
  double lowHz;
  double highHz;
};
// The singer's range narrows the search for the voice's pitch.
constexpr std::array<RangeBounds, 7> kRanges{{{"Bass", 63, 350},
                                              {"Baritone", 100, 370},
                                              {"Tenor", 130, 440},
                                              {"Alto", 130, 700},
                                              {"Mezzo Soprano", 220, 900},
                                              {"Soprano", 240, 1170},
                                              {"Generic", 80, 900}}};

// Bit n set means n semitones above the root is allowed, so Major sets bits 0, 2, 4, 5, 7, 9 and
// 11.
constexpr uint16_t mask(std::initializer_list<int> steps) {
  uint16_t m = 0;
  for (int s : steps) m |= uint16_t(1u << s);
  return m;
}
constexpr std::array<uint16_t, 8> kScaleMasks{
    mask({0, 2, 4, 5, 7, 9, 11}),                     // Major
    mask({0, 2, 3, 5, 7, 8, 10}),                     // Minor
    mask({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),     // Chromatic
    mask({0, 2, 3, 5, 7, 8, 11}),                     // Harmonic Minor
    mask({0, 2, 3, 5, 7, 9, 10}),                     // Dorian
    mask({0, 2, 4, 5, 7, 9, 10}),                     // Mixolydian
    mask({0, 2, 4, 7, 9}),                            // Major Pentatonic
    mask({0, 3, 5, 7, 10}),                           // Minor Pentatonic
};

// In semitones, measured on the difference between the distances to the notes below and above.
constexpr double kTieSemitones = 0.1;  // nearer than this to half-way counts as a tie

// Successive instances take successive multiples of the golden ratio as their hop
// phase: however many there are, their analyses stay spread over the hop.
double nextHopPhase() {
  // Shared by every instance; a relaxed increment is enough because only uniqueness of the count
  // matters.
  static std::atomic<uint64_t> made{0};
  return std::fmod(double(made.fetch_add(1, std::memory_order_relaxed)) * 0.6180339887498949, 1.0);
}

// Range defaults to 6, the Generic row (80–900 Hz), and correction defaults to on.
std::vector<SimParameterInfo> tuneParameters() {
  std::vector<std::string> ranges;
  for (const auto& r : kRanges) ranges.emplace_back(r.name);
  return {{"Scale Root", SimPitchCorrector::kScaleRoot, 0, 11, 0, SimPitchCorrector::rootNames()},
          {"Scale Type", SimPitchCorrector::kScaleType, 0, float(kScaleMasks.size() - 1), 0,
           SimPitchCorrector::scaleNames()},
          {"Correction On/Off", SimPitchCorrector::kCorrection, 0, 1, 1, std::vector<std::string>{"Off", "On"}},
          {"Range", SimPitchCorrector::kRange, 0, 6, 6, ranges}};
}

}  // namespace

const std::vector<std::string>& SimPitchCorrector::rootNames() {
  static const std::vector<std::string> names{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return names;
}

const std::vector<std::string>& SimPitchCorrector::scaleNames() {
  static const std::vector<std::string> names{"Major",  "Minor",      "Chromatic",        "Harmonic Minor",
                                              "Dorian", "Mixolydian", "Major Pentatonic", "Minor Pentatonic"};
  return names;
}

// Out-of-range types clamp to the last scale, Minor Pentatonic.
uint16_t SimPitchCorrector::scaleMask(size_t scaleType) {
  return kScaleMasks[std::min(scaleType, kScaleMasks.size() - 1)];
}

int SimPitchCorrector::targetNote(double midi, int root, uint16_t allowed, std::optional<int> held) {
  // An empty mask falls back to chromatic; otherwise the searches below would never find an
  // allowed note.
  if (allowed == 0) allowed = kScaleMasks[2];
  // The double modulo keeps negative differences in 0..11: note 1 with root 5 gives -4, then 8.
  const auto inScale = [&](int note) { return (allowed >> (((note - root) % 12 + 12) % 12)) & 1; };
  int below = int(std::floor(midi));
  while (!inScale(below)) --below;
  int above = int(std::ceil(midi));
  while (!inScale(above)) ++above;
  const double dBelow = midi - below, dAbove = above - midi;
  // Example in C major: midi 61.5 gives below 60 and above 62 at distances 1.5 and 0.5, so the
  // result is 62. Midi 61.0 is a tie at 1 and 1, so the result is the held note if it is 60 or 62,
  // otherwise 60.
  if (std::abs(dBelow - dAbove) < kTieSemitones) {
    if (held && (*held == below || *held == above)) return *held;
    return below;
  }
  return dBelow < dAbove ? below : above;
}

// Only the channel count and a 48 kHz starting rate differ from SimUnitOptions' defaults.
SimUnitOptions SimPitchCorrector::defaults(uint32_t channels) {
  SimUnitOptions o;
  o.initialChannels = channels;
  o.initialSampleRate = 48000;
  return o;
}

SimPitchCorrector::SimPitchCorrector(const au::ComponentDescription& description, uint32_t channels, bool corrects)
    : SimPitchCorrector(description, defaults(channels), corrects) {}

// The hop phase is fixed at construction, so every later prepare starts this instance at the same
// point in its hop.
SimPitchCorrector::SimPitchCorrector(const au::ComponentDescription& description, SimUnitOptions options,
                                     bool corrects)
    : SimUnit(description, std::move(options), tuneParameters()), corrects_(corrects), hopPhase_(nextHopPhase()) {}

void SimPitchCorrector::prepare(double sampleRate, uint32_t, uint32_t outputChannels, uint32_t maxFrames) {
  sampleRate_ = sampleRate;
  // 55 Hz matches the 55 Hz used to size the history below, so any range the detector accepts fits
  // in the window.
  detector_.prepare(sampleRate, 55.0);
  shifter_.prepare(std::max<uint32_t>(outputChannels, 1), sampleRate);
  // At 48 kHz this is 510 samples, about 10.6 ms; very low rates are floored at 64.
  hop_ = std::max<size_t>(64, size_t(sampleRate / 94));  // about 10 ms
  // Room for the longest analysis plus one hop.
  history_.assign(size_t(2 * std::ceil(sampleRate / 55.0)) + 8 + hop_, 0.0f);
  filled_ = 0;
  // Capped at hop-1 so the first chunk is at least one sample. With phase 0.618 and hop 510 this
  // starts at 315, so the first analysis comes after 195 samples.
  sinceAnalysis_ = std::min(hop_ - 1, size_t(hopPhase_ * double(hop_)));
  targetRatio_ = 1;
  held_.reset();
  // Read as input when there are no input channels, so frames per render must not exceed
  // maxFrames.
  silence_.assign(maxFrames, 0.0f);
}

void SimPitchCorrector::analyse() {
  ++analyses_;
  const auto range = parameterAt(kRange);
  // A missing Range parameter falls back to row 6 (Generic), and any rounded value is clamped into
  // the table.
  const size_t r = std::clamp<long>(range ? std::lround(range->current()) : 6, 0, 6);
  detector_.setRange(kRanges[r].lowHz, kRanges[r].highHz);
  // Only the filled tail of the history is passed, so until enough samples have arrived the
  // detector finds nothing and the ratio stays 1.
  const auto f0 = detector_.detect(history_.data() + (history_.size() - filled_), filled_);
  if (!f0) {
    targetRatio_ = 1;
    // Forgetting the held note stops a new phrase from inheriting the last one's tie-break.
    held_.reset();
    return;
  }
  // Hz to fractional MIDI note: 220 Hz gives 57 and 450 Hz about 69.39.
  const double midi = 69.0 + 12.0 * std::log2(*f0 / 440.0);
  const auto rootParam = parameterAt(kScaleRoot), typeParam = parameterAt(kScaleType);
  const int root = int(std::clamp<long>(rootParam ? std::lround(rootParam->current()) : 0, 0, 11));
  const size_t type = size_t(std::clamp<long>(typeParam ? std::lround(typeParam->current()) : 0, 0, 7));
  const int target = targetNote(midi, root, scaleMask(type), held_);
  held_ = target;
  // Ratio that moves the detected pitch onto the target: 61.5 to 62 gives 2^(0.5/12), about 1.029.
  targetRatio_ = std::pow(2.0, (target - midi) / 12.0);
  // Period in samples, for example 48000 / 220 ≈ 218.2, which the shifter uses to size its grains.
  shifter_.setPeriod(sampleRate_ / *f0);
}

bool SimPitchCorrector::process(const float* const* in, uint32_t inputChannels, float* const* out,
                                uint32_t outputChannels, uint32_t frames) {
  if (outputChannels == 0) return true;
  const auto correction = parameterAt(kCorrection);
  // A corrector built with corrects false never shifts, whatever the parameter says; a missing
  // parameter counts as on.
  const bool on = corrects_ && (!correction || correction->current() >= 0.5f);
  // The channels the shifter reads: the input's, the last one repeated.
  const float* sources[au::AudioFormat::kMaxChannels];
  // outputChannels must not exceed au::AudioFormat::kMaxChannels, the size of these pointer
  // arrays.
  for (uint32_t c = 0; c < outputChannels; ++c)
    sources[c] = inputChannels ? in[std::min(c, inputChannels - 1)] : silence_.data();

  uint32_t done = 0;
  while (done < frames) {
    // Chunks end exactly on hop boundaries. With hop 510 and sinceAnalysis_ 315, a 512-frame
    // buffer splits into 195 and 317 frames.
    const uint32_t chunk = uint32_t(std::min<size_t>(frames - done, hop_ - sinceAnalysis_));
    // The mono mix enters the history (oldest samples leave at the front).
    const size_t n = history_.size();
    std::move(history_.begin() + chunk, history_.end(), history_.begin());
    for (uint32_t i = 0; i < chunk; ++i) {
      float s = 0;
      for (uint32_t c = 0; c < std::max<uint32_t>(inputChannels, 1); ++c)
        s += inputChannels ? in[c][done + i] : 0.0f;
      // Average of all input channels, or zero with no input.
      history_[n - chunk + i] = inputChannels ? s / float(inputChannels) : 0.0f;
    }
    // filled_ saturates at the history size once the window is full.
    filled_ = std::min(n, filled_ + chunk);
    sinceAnalysis_ += chunk;
    if (sinceAnalysis_ >= hop_) {
      sinceAnalysis_ = 0;
      // The analysis runs before this chunk is shifted, so the new ratio already applies to the
      // chunk that completed the hop.
      analyse();
    }

    const float* chunkIn[au::AudioFormat::kMaxChannels];
    float* chunkOut[au::AudioFormat::kMaxChannels];
    for (uint32_t c = 0; c < outputChannels; ++c) {
      chunkIn[c] = sources[c] + done;
      chunkOut[c] = out[c] + done;
    }
    // The shifter runs even when correction is off, at ratio 1, so its delay line stays current
    // for when correction turns on; its output is then overwritten with the dry input.
    shifter_.process(chunkIn, chunkOut, outputChannels, chunk, on ? targetRatio_ : 1.0);
    if (!on)
      for (uint32_t c = 0; c < outputChannels; ++c) std::copy_n(chunkIn[c], chunk, chunkOut[c]);
    done += chunk;
  }
  // Never reports silence, since the output follows the input.
  return false;
}

}  // namespace vorlane::platform::sim
