#pragma once

// A small offline graph on the unit layer: a source callable feeds one hosted unit,
// whose output goes to a sink buffer of the graph's own. The caller renders it block
// by block (at most `kMaxFrames` frames each) on its own thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/au/audio_unit.h"

namespace vorlane {

class OfflineGraph {
 public:
  static constexpr uint32_t kMaxFrames = 512;
  // Fills `frames` samples of the source's single channel.
  using Source = std::function<void(float* out, uint32_t frames)>;

  OfflineGraph(std::shared_ptr<platform::au::AudioUnit> unit, platform::au::AudioFormat format, Source source);
  ~OfflineGraph();
  OfflineGraph(const OfflineGraph&) = delete;
  OfflineGraph& operator=(const OfflineGraph&) = delete;

  // Gives the unit the format on its first input and output bus, at most kMaxFrames
  // per render, enables its input and allocates its render resources. Throws
  // platform::au::AudioUnitError.
  void start();
  // Releases the unit's render resources; safe when not started.
  void stop();
  bool isRunning() const { return running_; }

  // Renders `frames` (at most kMaxFrames) frames: the unit pulls the source. The
  // unit's status; a graph that is not running answers kErrUninitialized.
  platform::au::OSStatus render(uint32_t frames);
  // The sink: the first output channel of the last render.
  const float* output() const;
  const platform::au::AudioFormat& format() const { return format_; }

 private:
  std::shared_ptr<platform::au::AudioUnit> unit_;
  platform::au::AudioFormat format_;
  Source source_;
  bool running_ = false;
  double sampleTime_ = 0;
  platform::au::RenderBlock renderBlock_;
  platform::au::PullInputBlock pull_;
  std::unique_ptr<platform::au::OwnedBufferList> sink_;
  std::unique_ptr<platform::au::OwnedBufferList> sourceScratch_;
};

}  // namespace vorlane
