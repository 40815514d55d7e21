/*
 * Implements the simulated learning unit. The render thread copies input channel 0 to every output
 * and, while learning is enabled, cuts channel 0 into back-to-back 4096-sample frames, drops quiet
 * ones, and sums the Hann-windowed power spectra of the rest. The sums, frame count and learned
 * flag are copied to a mutex-guarded published set. `stateText` reads that set from any thread to
 * build the preset text: the input curve on a 150-point log grid, and once learned a smoothed,
 * tilted threshold curve plus four suggestions. `prepare` must run before `process` can analyse,
 * since it creates the FFT and sizes every buffer.
 */
#include "platform/sim/au/au_curves_learner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/dsp/real_fft.h"

namespace vorlane::platform::sim {
namespace {

constexpr double kFloorDb = -120;

// Two-state switches use the Off/On names; the menus span 0 to the class count minus one, one
// value per listed class. The five pick buttons take consecutive addresses from kFirstPickButton,
// e.g. Instrument3 at 6.
std::vector<SimParameterInfo> learnerParameters() {
  const auto& instruments = SimCurvesLearner::instrumentClasses();
  const auto& mixes = SimCurvesLearner::mixClasses();
  const std::vector<std::string> offOn{"Off", "On"};
  std::vector<SimParameterInfo> p{
      {"Instrument - Mix Toggle", SimCurvesLearner::kModeToggle, 0, 1, 1, std::vector<std::string>{"Mix", "Instrument"}},
      {"Instrument Menu", SimCurvesLearner::kInstrumentMenu, 0, float(instruments.size() - 1), 0, instruments},
      {"Mix Menu", SimCurvesLearner::kMixMenu, 0, float(mixes.size() - 1), 0, mixes},
      {"Learn Enable AI", SimCurvesLearner::kLearnEnable, 0, 1, 0, offOn},
  };
  for (int n = 1; n <= 5; ++n)
    p.push_back({"Instrument" + std::to_string(n), SimCurvesLearner::kFirstPickButton + n - 1, 0, 1, 0, offOn});
  return p;
}

SimUnitOptions learnerUnitOptions() {
  SimUnitOptions o;
  o.initialSampleRate = 48000;
  o.initialChannels = 1;
  o.maxChannels = 1;
  o.takesMidi = true;
  o.documentStateExtraBytes = 0;
  return o;
}

// Two decimals, e.g. -37.456 becomes "-37.46"; every curve value written to the text goes through
// this.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string block(const std::string& tag, const std::string& inner) {
  return "<PluginSpecific TagName=\"" + tag + "\">" + inner + "</PluginSpecific>\n";
}

std::string descriptor(const std::string& name, const std::string& value) {
  return "<Descriptor Name=\"" + name + "\">" + value + "</Descriptor>";
}

// Tokens are separated by spaces, with a CRLF in place of the space before tokens 10, 20 and so
// on, giving ten numbers per line.
std::string dataBlock(const std::vector<std::string>& tokens) {
  std::string out = "<Data>";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += (i % 10 == 0) ? "\r\n" : " ";
    out += tokens[i];
  }
  return out + "</Data>";
}

// The class a spectrum sounds like, by where its energy sits (its centroid on a log scale).
std::pair<std::string, std::string> classify(const std::vector<double>& curveDb) {
  // The centroid is the power-weighted mean of the log10 grid frequencies, turned back into hertz;
  // e.g. power almost all at point 80 (1 kHz) gives about 1000 and the pair Acoustic Guitar,
  // Piano.
  double weight = 0, sum = 0;
  for (int i = 0; i < SimCurvesLearner::kPoints; ++i) {
    const double power = std::pow(10.0, curveDb[size_t(i)] / 10);
    weight += power;
    sum += power * std::log10(10.0 * std::pow(10.0, i / 40.0));
  }
  const double centroid = weight > 0 ? std::pow(10.0, sum / weight) : 1000;
  if (centroid < 120) return {"Bass Guitar", "Synth Bass"};
  if (centroid < 300) return {"Male Vocal", "Male Dialogue"};
  if (centroid < 700) return {"Female Vocal", "Female Dialogue"};
  if (centroid < 2000) return {"Acoustic Guitar", "Piano"};
  if (centroid < 5000) return {"Snare", "Percussion"};
  return {"Cymbals", "Hi Hat"};
}

}  // namespace

const std::vector<std::string>& SimCurvesLearner::instrumentClasses() {
  static const std::vector<std::string> names{
      "Adaptive",         "Male Vocal",        "Male Dialogue",       "Female Vocal",       "Female Dialogue",
      "Choir",            "Vocal Effects",     "Piano",               "Electric Piano",     "Synth Lead",
      "Synth Pad",        "Marimba",           "Vibraphone",          "Xylophone",          "Acoustic Guitar",
      "Electric Guitar",  "Classical Guitar",  "Overdrive Guitar",    "Bass Guitar",        "Synth Bass",
      "Double Bass",      "Kick",              "Snare",               "Electronic Snare",   "Rimshot",
      "Hi Hat",           "Cymbals",           "Toms",                "Acoustic Drum Set",  "Electronic Drum Set",
      "Tambourine",       "Shaker",            "Clap",                "Cowbell",            "Bell",
      "Percussion",       "Violin",            "Viola",               "Cello",              "Strings (Ensemble)",
      "Trumpet",          "Trombone",          "French Horn",         "Tuba",               "Brass Section",
      "Flute",            "Clarinet",          "Oboe",                "Bassoon",            "Saxophone",
      "Woodwind (Ensemble)"};
  return names;
}

const std::vector<std::string>& SimCurvesLearner::mixClasses() {
  static const std::vector<std::string> names{"Adaptive", "Full Mix", "Band", "Drum Bus", "Vocal Bus", "Speech"};
  return names;
}

SimCurvesLearner::SimCurvesLearner(const au::ComponentDescription& description, SimCurvesLearnerOptions options)
    : SimUnit(description, learnerUnitOptions(), learnerParameters()), learner_(std::move(options)) {}

SimCurvesLearner::~SimCurvesLearner() = default;

void SimCurvesLearner::prepare(double sampleRate, uint32_t, uint32_t, uint32_t) {
  // The FFT is built once and kept across later prepares.
  if (!fft_) fft_ = std::make_unique<dsp::RealFFT>(kFFTSize);
  frame_.assign(kFFTSize, 0.0f);
  windowed_.assign(kFFTSize, 0.0f);
  power_.assign(fft_->bins(), 0.0f);
  window_.resize(kFFTSize);
  // A periodic Hann window: it divides by N, not N-1.
  for (size_t i = 0; i < kFFTSize; ++i)
    window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kFFTSize)));
  // The first prepare finds accumulated_ empty and so always resets; a later one at the same rate
  // keeps the measurement and the learned flag.
  if (accumulated_.size() != fft_->bins() || sampleRate != sampleRate_) {
    // A new rate starts the measurement over.
    accumulated_.assign(fft_->bins(), 0.0);
    frames_ = 0;
    loudSamples_ = 0;
    learned_ = false;
  }
  sampleRate_ = sampleRate > 0 ? sampleRate : 48000;
  filled_ = 0;
  // The full lock, not the render thread's try, so readers see the reset state once prepare
  // returns.
  std::lock_guard g(publishMutex_);
  publishedPower_.assign(fft_->bins(), 0.0);
  std::copy(accumulated_.begin(), accumulated_.end(), publishedPower_.begin());
  publishedFrames_ = frames_;
  publishedLearned_ = learned_;
  publishedRate_ = sampleRate_;
}

bool SimCurvesLearner::process(const float* const* in, uint32_t inputChannels, float* const* out,
                               uint32_t outputChannels, uint32_t frames) {
  for (uint32_t c = 0; c < outputChannels; ++c) {
    if (inputChannels > 0)
      std::copy_n(in[0], frames, out[c]);
    else
      std::fill_n(out[c], frames, 0.0f);
  }
  // Buttons are checked from 1 to 5, so when several are down the highest one wins; released
  // buttons leave the last pick in place.
  for (int n = 1; n <= 5; ++n) {
    const auto button = parameterAt(kFirstPickButton + au::ParameterAddress(n - 1));
    if (button && button->current() >= 0.5f) pick_.store(n, std::memory_order_relaxed);
  }
  const auto enable = parameterAt(kLearnEnable);
  const bool learning = enable && enable->current() >= 0.5f;
  // Once learned, no more frames are analysed. filled_ carries a partial frame across render
  // calls, so frames never overlap and do not depend on the call size.
  if (inputChannels > 0 && learning && !learned_ && fft_) {
    for (uint32_t i = 0; i < frames; ++i) {
      frame_[filled_++] = in[0][i];
      if (filled_ == kFFTSize) {
        analyseFrame();
        filled_ = 0;
      }
    }
  }
  // Publishing is tried on every render while changes are unpublished, so a failed try-lock is
  // retried on the next one.
  if (dirty_) publish();
  return inputChannels == 0;
}

void SimCurvesLearner::analyseFrame() {
  double energy = 0;
  for (size_t i = 0; i < kFFTSize; ++i) energy += double(frame_[i]) * frame_[i];
  const double rms = std::sqrt(energy / kFFTSize);
  // Frames below the threshold are dropped whole, e.g. at -50 dBFS any RMS under about 0.0032
  // counts for nothing; a silent frame is caught by rms <= 0 before log10 sees it.
  if (rms <= 0 || 20 * std::log10(rms) < learner_.thresholdDbfs) return;
  for (size_t i = 0; i < kFFTSize; ++i) windowed_[i] = frame_[i] * window_[i];
  fft_->powerSpectrum(windowed_, power_);
  for (size_t k = 0; k < power_.size(); ++k) accumulated_[k] += power_[k];
  ++frames_;
  loudSamples_ += double(kFFTSize);
  // Each loud frame adds 4096 samples, so 3 s at 48 kHz (144000 samples) is reached after 36
  // frames (147456).
  if (learner_.fault != SimCurvesLearnerOptions::Fault::neverLearns && loudSamples_ >= learner_.learnSeconds * sampleRate_)
    learned_ = true;
  dirty_ = true;
}

// The render thread only tries the lock: a busy reader postpones the copy to the next render.
void SimCurvesLearner::publish() {
  std::unique_lock g(publishMutex_, std::try_to_lock);
  // The copy needs the published buffer already sized to match by prepare.
  if (!g.owns_lock() || publishedPower_.size() != accumulated_.size()) return;
  std::copy(accumulated_.begin(), accumulated_.end(), publishedPower_.begin());
  publishedFrames_ = frames_;
  publishedLearned_ = learned_;
  publishedRate_ = sampleRate_;
  dirty_ = false;
}

bool SimCurvesLearner::hasLearned() const {
  std::lock_guard g(publishMutex_);
  return publishedLearned_;
}

// The published values are copied under the lock and the text is built without it, so the render
// thread's try-lock is held off only for the copy.
std::string SimCurvesLearner::stateText() const {
  std::vector<double> power;
  uint64_t frames = 0;
  bool learned = false;
  double rate = 48000;
  {
    std::lock_guard g(publishMutex_);
    power = publishedPower_;
    frames = publishedFrames_;
    learned = publishedLearned_;
    rate = publishedRate_;
  }
  std::string text = "<Preset Name=\"Untitled\"><PresetHeader><PluginName>Curves AQ</PluginName></PresetHeader>\n";
  // Before any loud frame the input block is empty and nothing else is written.
  if (frames == 0 || power.empty()) return text + block("INPUT_RTA", "<Data></Data>") + "</Preset>\n";

  // The input curve: the power of a band around each grid point, in dB of full scale.
  const double binHz = rate / double(kFFTSize);
  const double fullScale = double(kFFTSize) * double(kFFTSize) * 3.0 / 32.0;  // a full-scale sine, Hann window
  // Linear interpolation of the average power between the two bins around hz, clamped at the top
  // bin.
  const auto density = [&](double hz) {
    const double k = hz / binHz;
    const size_t k0 = std::min(size_t(k), power.size() - 1), k1 = std::min(k0 + 1, power.size() - 1);
    const double frac = k - double(k0);
    return (power[k0] * (1 - frac) + power[k1] * frac) / double(frames);
  };
  std::vector<double> curve(kPoints, kFloorDb);
  for (int i = 0; i < kPoints; ++i) {
    const double hz = 10.0 * std::pow(10.0, i / 40.0);
    // Each band spans half a grid step either side of its point, e.g. 1 kHz covers about 972 to
    // 1029 Hz.
    const double lo = hz * std::pow(10.0, -1.0 / 80), hi = hz * std::pow(10.0, 1.0 / 80);
    // Bands reaching half the rate stay at the -120 floor; at 48 kHz that is points 135 to 149.
    if (hi >= rate / 2) continue;
    double bandPower = 0;
    size_t bins = 0;
    for (size_t k = size_t(std::ceil(lo / binHz)); double(k) * binHz < hi && k < power.size(); ++k, ++bins)
      bandPower += power[k] / double(frames);
    // Low bands narrower than a bin (about 11.7 Hz at 48 kHz) may hold no bin centre; they take
    // the interpolated density times their width in bins instead.
    if (bins == 0) bandPower = density(hz) * (hi - lo) / binHz;
    // The 1e-12 keeps log10 finite when a band has zero power.
    curve[size_t(i)] = std::max(kFloorDb, 10 * std::log10(bandPower / fullScale + 1e-12));
  }

  std::vector<std::string> input;
  for (double v : curve) input.push_back(number(v));
  // The Points descriptor counts the tokens actually written, so under these faults it reads 149
  // or 151.
  if (learned && learner_.fault == SimCurvesLearnerOptions::Fault::shortCurve) input.pop_back();
  if (learned && learner_.fault == SimCurvesLearnerOptions::Fault::nonNumber)
    input.insert(input.begin() + 75, learner_.nonNumberToken);
  text += block("INPUT_RTA", descriptor("Points", std::to_string(input.size())) + dataBlock(input));
  if (!learned) return text + "</Preset>\n";

  // Suggestions: the full mix, two of the class it sounds like and one of its neighbour.
  const auto [heard, neighbour] = classify(curve);
  struct Target {
    std::string name, className;
    bool fullMix;
    double tiltPerDecade;
  };
  const std::vector<Target> targets{{"Full Mix Balance", "Adaptive", true, -1.0},
                                    {heard + " Natural", heard, false, 0.0},
                                    {heard + " Bright", heard, false, 1.5},
                                    {neighbour + " Natural", neighbour, false, -0.5}};

  // The target of the pressed suggestion: the smoothed input, tilted about 1 kHz, and
  // nudged by the class chosen in the menu in force.
  const int pick = std::clamp(pick_.load(std::memory_order_relaxed), 1, int(targets.size()));
  // A toggle below 0.5 selects the Mix menu; with no toggle parameter the Instrument menu is used.
  const auto toggle = parameterAt(kModeToggle);
  const auto menu = parameterAt(toggle && toggle->current() < 0.5f ? kMixMenu : kInstrumentMenu);
  // The menu's rounded index times 0.05, e.g. Bass Guitar at index 18 adds 0.9 and Adaptive adds
  // nothing.
  const double classNudge = menu ? std::round(menu->current()) * 0.05 : 0;
  std::vector<std::string> threshold;
  for (int i = 0; i < kPoints; ++i) {
    double sum = 0;
    int n = 0;
    // A moving mean over up to nine points, fewer at the ends: point 0 averages points 0 to 4.
    for (int j = std::max(0, i - 4); j <= std::min(kPoints - 1, i + 4); ++j, ++n) sum += curve[size_t(j)];
    // Point 80 is 1 kHz, so the tilt adds tiltPerDecade at 10 kHz (point 120) and subtracts it at
    // 100 Hz (point 40).
    const double decadesFrom1k = (i - 80) / 40.0;
    // The pick is clamped to the four targets, so button 5 uses the last one.
    threshold.push_back(number(sum / n + targets[size_t(pick - 1)].tiltPerDecade * decadesFrom1k + classNudge));
  }
  // The threshold always has 150 points; the input-curve faults leave it alone.
  text += block("Threshold", descriptor("Points", "150") + dataBlock(threshold));
  for (size_t s = 0; s < targets.size(); ++s) {
    text += block("Learn Result " + std::to_string(s + 1),
                  descriptor("Index", std::to_string(s + 1)) + descriptor("Target Name", targets[s].name) +
                      descriptor("Class Name", targets[s].className) +
                      descriptor("Is Full Mix", targets[s].fullMix ? "1" : "0"));
  }
  return text + "</Preset>\n";
}

std::optional<plist::Dictionary> SimCurvesLearner::fullStateForDocument() const {
  auto state = SimUnit::fullStateForDocument();
  if (!state) state = plist::Dictionary{};
  const std::string text = stateText();
  (*state)["Waves_XPst"] = plist::Data(text.begin(), text.end());
  return state;
}

void registerSimCurvesLearner(au::ComponentRegistry& registry, SimCurvesLearnerOptions options,
                              SimInstantiation how) {
  // The lambda holds its own copy of the options, and every instance built from this registration
  // gets that copy.
  registerSimComponent(
      registry,
      {"Curves AQ (m)", "Vorlane Sim", {au::kTypeMusicEffect, kCurvesLearnerSubtype, kCurvesLearnerManufacturer, 0, 0}},
      [options](const au::ComponentDescription& d) { return std::make_shared<SimCurvesLearner>(d, options); },
      std::move(how));
}

}  // namespace vorlane::platform::sim
