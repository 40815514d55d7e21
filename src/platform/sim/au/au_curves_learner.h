#pragma once

// A simulated equaliser-learning unit, "Curves AQ (m)": a mono pass-through that,
// while its "Learn Enable AI" switch is on, measures the spectrum of what it hears
// and, after a few seconds of signal above a threshold, offers a learned result in
// its document state: the tagged "Waves_XPst" text with the 150-point input curve
// (10 Hz, 40 points per decade), a target curve and a few suggested targets.
// Its class menus, mode toggle and pick buttons are parameters like the real unit's.
// Knobs make it never learn, learn a curve one point short, or write a non-number.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/au/component_registry.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/au/au_sim_unit.h"

namespace vorlane::platform::dsp {
class RealFFT;
}

namespace vorlane::platform::sim {

struct SimCurvesLearnerOptions {
  enum class Fault {
    none,
    neverLearns,  // keeps measuring, never offers a result
    shortCurve,   // the learned input curve has 149 points
    nonNumber,    // a token that is not a finite number sits among the input curve's 150 numbers
  };
  Fault fault = Fault::none;
  std::string nonNumberToken = "nan";
  // Seconds of signal above the threshold before it has learned.
  double learnSeconds = 3.0;
  float thresholdDbfs = -50;
};

class SimCurvesLearner final : public SimUnit {
 public:
  static constexpr size_t kFFTSize = 4096;
  static constexpr int kPoints = 150;
  // Parameter addresses.
  enum Address : au::ParameterAddress {
    kModeToggle = 0,
    kInstrumentMenu = 1,
    kMixMenu = 2,
    kLearnEnable = 3,
    kFirstPickButton = 4,  // Instrument1 … Instrument5 at 4 … 8
  };

  explicit SimCurvesLearner(const au::ComponentDescription& description, SimCurvesLearnerOptions options = {});
  ~SimCurvesLearner() override;

  // The document state, with the learned-state text under "Waves_XPst" as UTF-8 bytes.
  std::optional<plist::Dictionary> fullStateForDocument() const override;
  // The learned-state text alone.
  std::string stateText() const;
  bool hasLearned() const;

  static const std::vector<std::string>& instrumentClasses();
  static const std::vector<std::string>& mixClasses();

 protected:
  void prepare(double sampleRate, uint32_t inputChannels, uint32_t outputChannels, uint32_t maxFrames) override;
  bool process(const float* const* in, uint32_t inputChannels, float* const* out, uint32_t outputChannels,
               uint32_t frames) override;

 private:
  void analyseFrame();
  void publish();

  const SimCurvesLearnerOptions learner_;

  // Render thread only (made in `prepare`).
  std::unique_ptr<dsp::RealFFT> fft_;
  std::vector<float> frame_, windowed_, window_, power_;
  std::vector<double> accumulated_;
  size_t filled_ = 0;
  uint64_t frames_ = 0;     // spectra accumulated
  double loudSamples_ = 0;  // samples of signal above the threshold while learning
  bool learned_ = false;
  bool dirty_ = false;
  double sampleRate_ = 48000;
  std::atomic<int> pick_{1};  // the suggestion last pressed

  // What the state shows, published by the render thread when it can take the lock.
  mutable std::mutex publishMutex_;
  std::vector<double> publishedPower_;
  uint64_t publishedFrames_ = 0;
  bool publishedLearned_ = false;
  double publishedRate_ = 48000;
};

constexpr au::FourCC kCurvesLearnerSubtype = au::fourCC("IQCM");
constexpr au::FourCC kCurvesLearnerManufacturer = au::fourCC("ksWV");

// Adds "Curves AQ (m)" to `registry`.
void registerSimCurvesLearner(au::ComponentRegistry& registry, SimCurvesLearnerOptions options = {},
                              SimInstantiation how = {});

}  // namespace vorlane::platform::sim
