// The supervisor's side of the fan-out: key, scale and correction requests queued for
// its `FanOut`, and MIDI panic.

#include "platform/log.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace au = platform::au;

// A request steps aside only for a newer one that an instance can read: a key that
// nothing can show must not cancel the one before it.
void DeviceSupervisor::setKey(const std::string& key) {
  const uint64_t request = fanOut_.fileKey(key);
  enqueue([key, request](DeviceSupervisor& s) {
    if (!s.fanOut_.keyStepsAside(request)) s.applyKey(key);
  });
}

void DeviceSupervisor::setScale(const std::string& scale) {
  const uint64_t request = fanOut_.fileScale(scale);
  enqueue([scale, request](DeviceSupervisor& s) {
    if (!s.fanOut_.scaleStepsAside(request)) s.applyScale(scale);
  });
}

void DeviceSupervisor::setCorrection(bool on) {
  enqueue([on](DeviceSupervisor& s) { s.applyCorrection(on); });
}

void DeviceSupervisor::applyCorrection(bool on) {
  fanOut_.applyCorrection(on);
  notifyWindows();
}

void DeviceSupervisor::midiPanic() {
  enqueue([](DeviceSupervisor& s) { s.panicOnQueue(); });
}

void DeviceSupervisor::panicOnQueue() {
  for (auto& [key, engine] : engines_)
    for (const auto& chain : engine->live()) {
      if (!chain->host()) continue;
      const auto unit = chain->host()->currentUnit();
      if (!unit) continue;
      const auto midi = unit->scheduleMidiEventBlock();
      if (!midi || !*midi) continue;
      for (int ch = 0; ch < 16; ++ch)
        for (uint8_t controller : {uint8_t(64), uint8_t(120), uint8_t(123)}) {
          const uint8_t bytes[3] = {uint8_t(0xB0 + ch), controller, 0};
          (*midi)(au::kEventTimeImmediate, 0, 3, bytes);
        }
      for (int ch = 0; ch < 16; ++ch)
        for (int note = 0; note < 128; ++note) {
          const uint8_t bytes[3] = {uint8_t(0x80 + ch), uint8_t(note), 0};
          (*midi)(au::kEventTimeImmediate, 0, 3, bytes);
        }
      Log::engine().notice("MIDI panic — all notes off, all channels");
    }
}

}  // namespace vorlane
