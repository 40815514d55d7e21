/*
 * Renders an audio unit offline: start gives its first input and output buses one format,
 * allocates render resources and builds a pull that fills the input from the source function, then
 * each render asks the unit for one block into an owned sink, advancing a sample time. render
 * before start returns an uninitialized error; stop, also run on destruction, deallocates.
 */
#include "curves/analyser/offline_graph.h"

#include <algorithm>

namespace vorlane {

namespace au = platform::au;

OfflineGraph::OfflineGraph(std::shared_ptr<au::AudioUnit> unit, au::AudioFormat format, Source source)
    : unit_(std::move(unit)), format_(format), source_(std::move(source)) {}

OfflineGraph::~OfflineGraph() { stop(); }

void OfflineGraph::start() {
  // A second start while running changes nothing.
  if (running_) return;
  if (unit_->outputBusses().count() == 0) throw au::AudioUnitError(au::kErrInvalidElement, "the unit has no output");
  if (unit_->inputBusses().count() > 0) {
    unit_->inputBusses()[0].setFormat(format_);
    unit_->inputBusses()[0].setEnabled(true);
  }
  unit_->outputBusses()[0].setFormat(format_);
  unit_->setMaximumFramesToRender(kMaxFrames);
  const uint32_t channels = format_.channelCount();
  sink_ = std::make_unique<au::OwnedBufferList>(channels, kMaxFrames);
  sourceScratch_ = std::make_unique<au::OwnedBufferList>(channels, kMaxFrames);
  unit_->allocateRenderResources();
  renderBlock_ = unit_->renderBlock();
  pull_ = [this](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t bus,
                 au::AudioBufferList& input) -> au::OSStatus {
    if (bus != 0) return au::kErrInvalidElement;
    if (frames > kMaxFrames) return au::kErrTooManyFramesToProcess;
    // The source is mono: its channel goes to every input buffer.
    float* first = nullptr;
    for (uint32_t c = 0; c < input.numberBuffers; ++c) {
      // Input buffers without storage borrow a scratch channel, reusing the last when there are
      // more buffers than channels.
      if (!input[c].data) input[c].data = sourceScratch_->channel(std::min(c, sourceScratch_->channels() - 1));
      input[c].dataByteSize = frames * uint32_t(sizeof(float));
      if (!first) {
        first = input[c].data;
        source_(first, frames);
      } else {
        std::copy_n(first, frames, input[c].data);
      }
    }
    return au::kNoErr;
  };
  running_ = true;
}

void OfflineGraph::stop() {
  if (!running_) return;
  running_ = false;
  unit_->deallocateRenderResources();
}

au::OSStatus OfflineGraph::render(uint32_t frames) {
  if (!running_) return au::kErrUninitialized;
  if (frames > kMaxFrames) return au::kErrTooManyFramesToProcess;
  sink_->reset(frames);
  au::RenderActionFlags flags = 0;
  au::AudioTimeStamp time;
  time.sampleTime = sampleTime_;
  const au::OSStatus status = renderBlock_(flags, time, frames, 0, sink_->list(), &pull_);
  // Sample time advances only on success, so a failed block is retried at the same position.
  if (status == au::kNoErr) sampleTime_ += frames;
  return status;
}

// Null before the first start; otherwise the first channel of the last render.
const float* OfflineGraph::output() const { return sink_ ? sink_->channel(0) : nullptr; }

}  // namespace vorlane
