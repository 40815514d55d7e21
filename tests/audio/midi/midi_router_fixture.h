#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/midi/midi_input_router.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/sim/midi/midi_sim_system.h"

namespace vorlane::testing {

using Bytes = std::vector<std::uint8_t>;

// Collects what the router hands on, from the MIDI thread.
class ByteSink {
 public:
  MidiInputRouter::BytesHandler handler() {
    return [this](const Bytes& bytes) {
      std::lock_guard g(mutex_);
      received_.push_back(bytes);
    };
  }
  std::vector<Bytes> received() const {
    std::lock_guard g(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
};

// A router on a simulated MIDI system, a manual clock and a main queue pumped by the test.
struct RouterRig {
  platform::ManualClock clock;
  platform::sim::SimMidiSystem midi;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("main", clock);
  LogCapture logs;
  std::unique_ptr<MidiInputRouter> router = std::make_unique<MidiInputRouter>(midi, clock, mainQueue);

  double now() const { return clock.absoluteTime(); }
  void send(platform::midi::EndpointRef source, const Bytes& bytes) {
    midi.send(source, bytes);
    midi.flush();
  }
  void pumpMain() { mainQueue->runFor(platform::Duration::zero()); }
};

}  // namespace vorlane::testing
