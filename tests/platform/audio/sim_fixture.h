#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audio/buffer_list_storage.h"
#include "platform/audio/hardware.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::audio::testing {

// A render client as an engine would install it: pulls the device input on bus 1
// and plays input channel `c` × `gain` on output channel `c` (silence where it has
// nothing to play: the unit's buffers are not silent). With `lend` it pulls into
// buffers without data, which the unit points at its own.
struct Passthrough {
  OutputUnit* unit = nullptr;
  float gain = 1.0f;
  bool lend = false;
  BufferListStorage input{8, 1, 4096};
  int calls = 0;
  int pullFailures = 0;
  OSStatus lastPull = 0;
  uint32_t lastFrames = 0;

  static OSStatus render(void* context, RenderFlags* flags, const TimeStamp* time, uint32_t bus, uint32_t frames,
                         BufferList* io) {
    auto* self = static_cast<Passthrough*>(context);
    ++self->calls;
    self->lastFrames = frames;
    self->input.reset(frames);
    if (self->lend)
      for (auto& b : self->input.list()) b = AudioBuffer{1, 0, nullptr};
    self->lastPull = self->unit->render(flags, *time, 1, frames, self->input.list());
    if (self->lastPull != kNoErr) ++self->pullFailures;
    const BufferList& in = self->input.list();
    for (uint32_t c = 0; c < io->size(); ++c) {
      const float* from = self->lastPull == kNoErr && c < in.size() ? in[c].samples() : nullptr;
      for (uint32_t f = 0; f < frames; ++f) (*io)[c].samples()[f] = from ? from[f] * self->gain : 0.0f;
    }
    return kNoErr;
  }
};

// An aggregate of `input` (the clock) and `output`, described as the engine's
// aggregates are; 0 when creation fails.
inline ObjectID makeAggregate(sim::SimMachine& machine, ObjectID input, ObjectID output) {
  const auto in = machine.setup(input), out = machine.setup(output);
  if (!in || !out) return 0;
  const plist::Dictionary description{
      {"name", in->name + " → " + out->name},
      {"uid", "agg." + in->uid + "." + out->uid},
      {"private", int64_t{1}},
      {"stacked", int64_t{0}},
      {"master", in->uid},
      {"subdevices", plist::Array{plist::Dictionary{{"uid", in->uid}, {"drift", int64_t{0}}},
                                  plist::Dictionary{{"uid", out->uid}, {"drift", int64_t{1}}}}},
  };
  const auto made = machine.createAggregateDevice(description);
  return made.ok() ? made.value : 0;
}

// A simulated machine and the engine's bring-up of the HAL output unit.
struct SimFixture : ::testing::Test {
  sim::SimMachine machine{sim::SimMachine::Timing::Manual};

  ObjectID addDevice(std::vector<uint32_t> inputs, std::vector<uint32_t> outputs, uint32_t frames = 64,
                     double rate = 48000) {
    sim::DeviceSetup setup;
    setup.uid = "dev" + std::to_string(machine.deviceIDs().size());
    setup.name = setup.uid;
    setup.inputStreams = std::move(inputs);
    setup.outputStreams = std::move(outputs);
    setup.bufferFrames = frames;
    setup.sampleRate = rate;
    return machine.addDevice(setup);
  }

  // The engine's order of calls; the first failing status, or 0 with `unit` running.
  OSStatus bringUp(ObjectID device, Passthrough& client, std::unique_ptr<OutputUnit>& unit, bool input = true) {
    const auto component = machine.findComponent(0, {kComponentTypeOutput, kComponentSubTypeHALOutput,
                                                     kComponentManufacturerApple, 0, 0});
    if (!component) return kHardwareBadObjectError;
    if (OSStatus s = machine.newOutputUnit(*component, unit); s != kNoErr || !unit) return s;
    client.unit = unit.get();
    sim::DeviceSetup gone;  // what the unit is told of a device that has vanished
    gone.inputStreams = gone.outputStreams = {2};
    const auto setup = machine.setup(device).value_or(gone);
    const double rate = setup.sampleRate;
    struct Write {
      uint32_t property, scope, element;
      UnitPropertyValue value;
    };
    std::vector<Write> writes{{kUnitPropertyEnableIO, kUnitScopeInput, 1, uint32_t(input ? 1 : 0)},
                              {kUnitPropertyEnableIO, kUnitScopeOutput, 0, uint32_t(1)},
                              {kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, device}};
    if (input)
      writes.push_back({kUnitPropertyStreamFormat, kUnitScopeOutput, 1,
                        StreamFormat::floatNonInterleaved(rate, setup.inputChannels())});
    writes.push_back(
        {kUnitPropertyStreamFormat, kUnitScopeInput, 0, StreamFormat::floatNonInterleaved(rate, setup.outputChannels())});
    writes.push_back({kUnitPropertyMaximumFramesPerSlice, kUnitScopeGlobal, 0, uint32_t(4096)});
    writes.push_back({kUnitPropertySetRenderCallback, kUnitScopeInput, 0, RenderCallback{&Passthrough::render, &client}});
    for (const auto& w : writes)
      if (OSStatus s = unit->setProperty(w.property, w.scope, w.element, w.value); s != kNoErr) return s;
    if (OSStatus s = unit->initialize(); s != kNoErr) return s;
    return unit->start();
  }
};

}  // namespace vorlane::platform::audio::testing
