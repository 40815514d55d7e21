#pragma once

// Learns equaliser targets with Curves AQ: loads the plug-in into a private offline
// graph, feeds it one input channel of a device or an audio file at real-time pace
// from the main queue, polls its state until it has learned, and offers the learned
// suggestions, one of which can be applied by class or by pick.
//
// Threads: `learn`, `apply`, `status`, `cancel` and `job` may be called from any
// thread; they touch only the job (under the job lock), the component catalogue and
// the device list. Everything that touches the plug-in, the graph, the timer, the
// ring, the tap, the feeder and the generation runs on the main queue, except the
// device tap's I/O procedure.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "curves/analyser/curves_job.h"
#include "curves/analyser/level_meter.h"
#include "curves/curves_control.h"
#include "curves/curves_request.h"
#include "curves/state/curves_state.h"
#include "platform/au/audio_unit.h"
#include "platform/au/component_registry.h"
#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

class DeviceTap;
class FileFeeder;
class OfflineGraph;
class SampleRing;

class CurvesAnalyser final : public CurvesControl, public std::enable_shared_from_this<CurvesAnalyser> {
 public:
  using Request = CurvesRequest;
  using Mode = CurvesMode;
  using Phase = CurvesPhase;
  using Job = CurvesJob;

  // Where the analyser finds the plug-in, the devices, time and the main queue.
  struct Environment {
    platform::au::ComponentRegistry* registry = &platform::au::ComponentRegistry::system();
    platform::audio::AudioHardware* hardware = &platform::audio::AudioHardware::system();
    AudioDevices* devices = nullptr;  // none: AudioDevices::shared()
    platform::Clock* clock = &platform::Clock::system();
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
  };

  static constexpr const char* kPluginName = "Curves AQ (m)";
  static constexpr std::array<double, 4> kSupportedRates{44100, 48000, 88200, 96000};
  static constexpr uint32_t kBlockFrames = 512;
  static constexpr int kMaxBlocksPerTick = 64;
  static constexpr double kSkipAheadFrames = 131072;
  static constexpr platform::Duration kTickInterval = std::chrono::milliseconds(20);
  static constexpr platform::Duration kStartDelay = std::chrono::seconds(2);
  static constexpr platform::Duration kLearnEnableDelay = std::chrono::milliseconds(500);
  static constexpr platform::Duration kPollInterval = std::chrono::seconds(1);
  static constexpr platform::Duration kGiveUp = std::chrono::seconds(75);
  static constexpr platform::Duration kIdleUnload = std::chrono::seconds(900);
  static constexpr platform::Duration kButtonRelease = std::chrono::milliseconds(300);
  static constexpr platform::Duration kRefreshAfterApply = std::chrono::milliseconds(1500);
  static constexpr double kSilentBelowDbfs = -60;

  static std::shared_ptr<CurvesAnalyser> create();
  static std::shared_ptr<CurvesAnalyser> create(Environment environment);
  ~CurvesAnalyser() override;
  CurvesAnalyser(const CurvesAnalyser&) = delete;
  CurvesAnalyser& operator=(const CurvesAnalyser&) = delete;

  // Curves AQ's component: music effect 'IQCM' by 'ksWV'.
  static const platform::au::ComponentDescription& componentDescription();
  // The 51 learning classes the status reports, in the plug-in's order.
  static const std::vector<std::string>& classNames();
  // The state bytes as text: UTF-8 with U+FFFD for each invalid sequence.
  static std::string decodeStateText(const std::vector<uint8_t>& bytes);

  // --- CurvesControl -----------------------------------------------------------------
  nlohmann::json status() override;
  std::optional<std::string> learn(const Request& request) override;
  std::optional<std::string> apply(const std::optional<std::string>& className, std::optional<int64_t> pick) override;
  void cancel() override;

  // A copy of the current job.
  Job job() const;

  // --- main queue only ----------------------------------------------------------------
  // The plug-in's learned-state text; none without a unit or a "Waves_XPst" entry.
  std::optional<std::string> readState() const;
  std::shared_ptr<platform::au::Parameter> parameter(const std::string& displayName) const;
  void setParameter(const std::string& displayName, float value);
  std::optional<int> valueIndex(const std::string& displayName, const std::string& text) const;
  // The loaded unit, while a job has one.
  const std::shared_ptr<platform::au::AudioUnit>& unit() const { return unit_; }
  bool isTapping() const;
  double sampleRate() const { return sampleRate_; }
  double framesRendered() const { return framesRendered_; }

 private:
  struct Token {};

 public:
  CurvesAnalyser(Token, Environment environment);

 private:
  AudioDevices& devices() const;
  bool installed() const;
  std::optional<AudioDevices::Info> matchInputDevice(const Request::Device& device) const;
  bool isCurrent(uint64_t generation) const { return generation_ == generation; }
  // Changes the job only while it still belongs to `sequence`.
  bool updateJob(uint64_t sequence, const std::function<void(Job&)>& change);
  // Runs `work` on the main queue after `delay`, if the analyser still exists and
  // nothing has voided the generation meanwhile.
  void afterDelay(platform::Duration delay, uint64_t generation, std::function<void(CurvesAnalyser&)> work);

  // Requests and jobs.
  void reset(uint64_t sequence);
  void fail(const std::string& text);
  void performApply(uint64_t sequence, std::optional<std::string> className, std::optional<int64_t> pick);
  void refreshAfterApply(uint64_t sequence, std::optional<std::string> className, std::optional<int64_t> pick);

  // Loading and feeding.
  void load(Request request, uint64_t sequence);
  void unitLoaded(uint64_t generation, std::shared_ptr<platform::au::AudioUnit> unit,
                  std::optional<platform::au::Error> error, Request request);
  void beginListening(std::shared_ptr<platform::au::AudioUnit> unit, const Request& request);
  void tick();
  void poll();
  void teardown();
  void renderSource(float* out, uint32_t frames);
  void stopTap();

  const Environment env_;
  platform::Clock& clock_;

  mutable std::mutex lock_;  // guards job_ and sequence_
  Job job_;
  uint64_t sequence_ = 0;  // bumped by every accepted learn and every cancel

  // Main queue only.
  std::shared_ptr<platform::au::AudioUnit> unit_;
  std::unique_ptr<OfflineGraph> engine_;
  std::shared_ptr<platform::Cancellable> timer_;
  std::shared_ptr<SampleRing> ring_;
  std::unique_ptr<DeviceTap> tap_;
  std::unique_ptr<FileFeeder> file_;
  double sampleRate_ = 48000;
  std::optional<platform::Instant> renderClock_;
  double framesRendered_ = 0;
  platform::Instant lastActivity_;
  std::optional<platform::Instant> lastPoll_;  // none: the distant past
  LevelMeter meter_;
  uint64_t generation_ = 0;
  uint64_t activeSequence_ = 0;  // the job whose machinery is loaded
};

}  // namespace vorlane
