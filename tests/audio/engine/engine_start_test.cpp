// Bring-up and teardown on the simulated machine: the output unit's calls, the
// failures and their texts, the overload listener.

#include <thread>

#include "engine_fixture.h"

namespace vorlane::testing_engine {
namespace {

class AudioEngineStart : public EngineFixture {
 protected:
  std::shared_ptr<AudioEngine> engine = makeEngine();

  // The failure text of a start, or "" when it started.
  std::string startText(pa::ObjectID device, const Config& c, bool probe = false,
                        std::optional<int> inputCount = std::nullopt) {
    try {
      engine->start(info(device), info(device).uid, c, 0, 0, inputCount, std::nullopt, probe);
      return "";
    } catch (const AudioEngine::EngineError& e) {
      return e.what();
    }
  }
};

TEST_F(AudioEngineStart, StatusTextSpellsPrintableCodesElseDecimal) {
  // Printable four-character status codes are quoted, and anything else, such as 1 or -10851, is
  // printed in decimal. EngineError::coreAudio puts the label first and both forms after it.
  EXPECT_EQ(AudioEngine::osStatusText(560227702), "'!dev'");
  EXPECT_EQ(AudioEngine::osStatusText(1), "1");
  EXPECT_EQ(AudioEngine::osStatusText(-10851), "-10851");
  EXPECT_EQ(AudioEngine::EngineError::coreAudio("CurrentDevice", 560227702).what(),
            std::string("CurrentDevice failed: '!dev' (560227702)"));
}

TEST_F(AudioEngineStart, SetsUpTheOutputUnitInOrderAtTheDevicesOwnRate) {
  const auto dev = addDevice("desk", 2, 4, 256, 44100);
  ASSERT_EQ(startText(dev, config({chain("Vox", "desk", {1, 2}, {3})})), "");
  EXPECT_TRUE(engine->state().isRunning());
  EXPECT_EQ(engine->device()->uid, "desk");
  EXPECT_TRUE(logs.contains("desk Device running at 44100 Hz — adopting it"));
  EXPECT_TRUE(logs.contains("engine up — desk Device (2 in / 4 out @ 44100 Hz)"));
  EXPECT_TRUE(logs.contains("chain \"Vox\": in 1+2 → wire → out 3"));

  using V = pa::UnitPropertyValue;
  // The order matters, because the writes are compared index by index. Going by the labels in
  // EveryFailingUnitCallStopsTheEngineWithItsLabel, scope 2 element 1 is the input client format
  // (2 device inputs) and scope 1 element 0 is the output client format (4 outputs). The slice
  // limit of 4096 matches the slices seen in the render tests.
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, V>> expected{
      {pa::kUnitPropertyEnableIO, 1, 1, V(uint32_t(1))},
      {pa::kUnitPropertyEnableIO, 2, 0, V(uint32_t(1))},
      {pa::kUnitPropertyCurrentDevice, 0, 0, V(uint32_t(dev))},
      {pa::kUnitPropertyStreamFormat, 2, 1, V(pa::StreamFormat::floatNonInterleaved(44100, 2))},
      {pa::kUnitPropertyStreamFormat, 1, 0, V(pa::StreamFormat::floatNonInterleaved(44100, 4))},
      {pa::kUnitPropertyMaximumFramesPerSlice, 0, 0, V(uint32_t(4096))},
      {pa::kUnitPropertySetRenderCallback, 1, 0, V(pa::RenderCallback{&AudioEngine::renderCallback, engine.get()})},
  };
  const auto writes = machine.unitWrites();
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& [property, scope, element, value] = expected[i];
    EXPECT_EQ(writes[i].property, property) << i;
    EXPECT_EQ(writes[i].scope, scope) << i;
    EXPECT_EQ(writes[i].element, element) << i;
    // The whole value is compared, so the render callback must carry this engine's pointer as its
    // context.
    EXPECT_TRUE(writes[i].value == value) << i;
  }
  EXPECT_EQ(machine.setup(dev)->sampleRate, 44100) << "the device's rate is never changed";
}

TEST_F(AudioEngineStart, WithoutInputChainsInputStaysOff) {
  const auto dev = addDevice("synth", 2, 2);
  // Neither chain reads audio input: one is MIDI, and the other has an empty input list.
  ASSERT_EQ(startText(dev, config({midiChain("Keys", "synth", {1}, "Sim Pad"), chain("Tone", "synth", {}, {2})})), "");
  EXPECT_FALSE(engine->inputEnabled());
  EXPECT_EQ(engine->inputBuffers(), nullptr);
  EXPECT_EQ(engine->inputPeaks(), nullptr);
  const auto writes = machine.unitWrites();
  ASSERT_FALSE(writes.empty());
  // EnableIO for input is still written, with value 0, rather than skipped, and it is the first
  // write.
  EXPECT_TRUE(writes[0].value == pa::UnitPropertyValue(uint32_t(0))) << "EnableIO(input) written as 0";
  for (const auto& w : writes)
    EXPECT_FALSE(w.property == pa::kUnitPropertyStreamFormat && w.scope == 2) << "no input format";
}

TEST_F(AudioEngineStart, BufferFramesAreAskedForOnlyWhenConfigured) {
  const auto dev = addDevice("usb", 2, 2);
  // The simulated device grants at least 128 frames, so a request for 64 comes back as 128 and is
  // logged with both numbers.
  machine.changeDevice(dev, [](sim::DeviceSetup& s) { s.grant.minimum = 128; });
  ASSERT_EQ(startText(dev, config({chain("Vox", "usb", {1}, {1})}, 64u)), "");
  EXPECT_EQ(engine->grantedBufferFrames(), 128u);
  EXPECT_TRUE(logs.contains("buffer frames requested 64, device gave 128"));
  EXPECT_EQ(machine.bufferFrameRequests(dev), std::vector<uint32_t>{64});

  // With no buffer size in the config, no request is made at all, and the grant from the earlier
  // start is reported again.
  ASSERT_EQ(startText(dev, config({chain("Vox", "usb", {1}, {1})}, std::nullopt)), "");
  EXPECT_EQ(machine.bufferFrameRequests(dev), std::vector<uint32_t>{64}) << "no second request";
  EXPECT_EQ(engine->grantedBufferFrames(), 128u) << "kept from the earlier start";
}

struct DuplexCase {
  const char* label;
  uint32_t inputs, outputs;
  bool midiOnly;
  bool probe;
  const char* text;  // "" when it starts
};

TEST_F(AudioEngineStart, FullDuplexCheck) {
  const std::vector<DuplexCase> cases{
      {"output-only device, chain reads input", 0, 2, false, false,
       "\"dev Device\" has no inputs, but a chain needs audio in"},
      {"output-only device, MIDI chains only", 0, 2, true, false, ""},
      {"input-only device, chain reads input", 2, 0, false, false, "\"dev Device\" has no outputs"},
      {"input-only device, MIDI chains only", 2, 0, true, false, "\"dev Device\" has no outputs"},
      {"probe on 8 in / 2 out", 8, 2, true, true, ""},
      {"probe on a device without outputs", 8, 0, true, true, "\"dev Device\" has no outputs"},
  };
  for (const auto& c : cases) {
    // Every device is removed so each case's "dev" starts from a fresh simulated device.
    for (auto id : machine.deviceIDs()) machine.removeDevice(id);
    const auto dev = addDevice("dev", c.inputs, c.outputs);
    const Chain reads = chain("Vox", "dev", {1}, {1});
    // The input count of an aggregate's input side, as the supervisor passes it.
    EXPECT_EQ(startText(dev, config({c.midiOnly ? midiChain("Keys", "dev", {1}, "Sim Pad") : reads}), c.probe, 2),
              c.text)
        << c.label;
    EXPECT_EQ(engine->state().isRunning(), std::string(c.text).empty()) << c.label;
    // A probe that starts builds no chains but still enables input. This holds even in the
    // MIDI-only case, where no chain reads audio.
    if (c.probe && std::string(c.text).empty()) {
      EXPECT_TRUE(engine->live().empty()) << c.label;
      EXPECT_TRUE(engine->inputEnabled()) << c.label;
    }
  }
}

TEST_F(AudioEngineStart, FailureBeforeTheUnitKeepsTheProblemsOfTheResolution) {
  const auto dev = addDevice("out", 0, 2);
  // Output 9 cannot exist on a two-output device, so resolving the config records an error for
  // this chain. That error is still readable after the duplex check fails.
  const Chain broken = chain("Far", "out", {}, {9});
  EXPECT_EQ(startText(dev, config({chain("Vox", "out", {1}, {1}), broken}), false, 2),
            "\"out Device\" has no inputs, but a chain needs audio in");
  EXPECT_EQ(engine->configErrors().count(broken.id), 1u);
  // The failure comes before any output unit is created.
  EXPECT_EQ(machine.outputUnitCount(), 0u);
}

struct UnitFaultCase {
  uint32_t property, scope, element;
  const char* label;
};

TEST_F(AudioEngineStart, EveryFailingUnitCallStopsTheEngineWithItsLabel) {
  const auto dev = addDevice("desk", 2, 2);
  const Config c = config({chain("Vox", "desk", {1}, {1})});
  const std::vector<UnitFaultCase> cases{
      {pa::kUnitPropertyEnableIO, 1, 1, "EnableIO(input)"},
      {pa::kUnitPropertyEnableIO, 2, 0, "EnableIO(output)"},
      {pa::kUnitPropertyCurrentDevice, 0, 0, "CurrentDevice"},
      {pa::kUnitPropertyStreamFormat, 2, 1, "StreamFormat(input client)"},
      {pa::kUnitPropertyStreamFormat, 1, 0, "StreamFormat(output client)"},
      {pa::kUnitPropertyMaximumFramesPerSlice, 0, 0, "MaximumFramesPerSlice"},
      {pa::kUnitPropertySetRenderCallback, 1, 0, "SetRenderCallback"},
  };
  for (const auto& fault : cases) {
    machine.faults().clearUnitFaults();
    machine.faults().failUnitProperty(fault.property, fault.scope, fault.element, -10851);
    // The status -10851 is not printable, so it shows in decimal twice. After each failure the
    // unit is disposed, the state is stopped, no chain is live and the device is not running, so
    // the next case starts clean.
    EXPECT_EQ(startText(dev, c), std::string(fault.label) + " failed: -10851 (-10851)");
    EXPECT_EQ(machine.outputUnitCount(), 0u) << fault.label << ": the unit is disposed";
    EXPECT_EQ(engine->state(), AudioEngine::State::stopped()) << fault.label;
    EXPECT_TRUE(engine->live().empty()) << fault.label;
    EXPECT_FALSE(machine.isRunning(dev)) << fault.label;
  }

  machine.faults().clearUnitFaults();
  machine.faults().failUnitInitialize(pa::kHardwareBadDeviceError);
  // The same rollback covers failures of initialize and start, which come after all seven property
  // writes.
  EXPECT_EQ(startText(dev, c), "AudioUnitInitialize failed: '!dev' (560227702)");
  machine.faults().clearUnitFaults();
  machine.faults().failUnitStart(1);
  EXPECT_EQ(startText(dev, c), "AudioOutputUnitStart failed: 1 (1)");
  EXPECT_EQ(machine.outputUnitCount(), 0u);
}

TEST_F(AudioEngineStart, MissingOrRefusedOutputUnit) {
  const auto dev = addDevice("desk", 2, 2);
  const Config c = config({chain("Vox", "desk", {1}, {1})});
  machine.faults().setHALComponentMissing(true);
  EXPECT_EQ(startText(dev, c), "no HAL output AudioUnit available");
  machine.faults().setHALComponentMissing(false);
  // A printable status is quoted along with its decimal value. Failing with status 0 yields no
  // unit and no status, which reads the same as a missing component.
  machine.faults().failOutputUnitInstances(pa::statusCode("what"));
  EXPECT_EQ(startText(dev, c), "AudioComponentInstanceNew failed: 'what' (2003329396)");
  machine.faults().failOutputUnitInstances(0);
  EXPECT_EQ(startText(dev, c), "no HAL output AudioUnit available");
  // nullopt clears the fault, and a normal start follows.
  machine.faults().failOutputUnitInstances(std::nullopt);
  EXPECT_EQ(startText(dev, c), "");
}

TEST_F(AudioEngineStart, StopReleasesEverythingAndIsQuietWhenAlreadyStopped) {
  const auto dev = addDevice("desk", 2, 2);
  ASSERT_EQ(startText(dev, config({chain("FX", "desk", {1}, {1}, "Test Pass")})), "");
  auto unit = unitOf(*engine->live().at(0));
  machine.runCycles(dev, 3);
  logs.clear();
  engine->stop();
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"engine down after 3 render cycles"});
  // Stop unloads the plug-in once and drops the unit, the device and the peak arrays, so
  // outputPeaks() returns null afterwards.
  EXPECT_EQ(unit->deallocateCount(), 1) << "the plug-in is unloaded";
  EXPECT_EQ(machine.outputUnitCount(), 0u);
  EXPECT_EQ(engine->renderCount(), 0u);
  EXPECT_FALSE(engine->device());
  EXPECT_EQ(engine->outputPeaks(), nullptr);
  EXPECT_EQ(engine->state(), AudioEngine::State::stopped());

  logs.clear();
  engine->stop();
  // A second stop on a stopped engine logs nothing.
  EXPECT_TRUE(logs.texts().empty());
}

TEST_F(AudioEngineStart, OneOverloadListenerAcrossRestartsCountingNotices) {
  const auto dev = addDevice("desk", 2, 2);
  const pa::PropertyAddress overload{pa::kPropertyProcessorOverload, pa::kScopeGlobal, 0};
  const Config c = config({chain("Vox", "desk", {1}, {1})});
  ASSERT_EQ(startText(dev, c), "");
  ASSERT_EQ(startText(dev, c), "");
  // Two starts with no stop between them still leave one listener, not two.
  EXPECT_EQ(machine.listenerCount(dev, overload), 1u);

  machine.faults().postOverload(dev);
  machine.faults().postOverload(dev);
  // Notices arrive on the engine's own queue.
  for (int spins = 0; engine->overloads() < 2 && spins < 50'000'000; ++spins) std::this_thread::yield();
  EXPECT_EQ(engine->overloads(), 2u);
  // clearWarnings resets the overload count, and stop removes the listener.
  engine->clearWarnings();
  EXPECT_EQ(engine->overloads(), 0u);

  engine->stop();
  EXPECT_EQ(machine.listenerCount(dev, overload), 0u);

  // A device that refuses the listener runs without overload counting.
  machine.faults().failProperty(dev, pa::kPropertyProcessorOverload, pa::kHardwareBadDeviceError, sim::SimFaults::Access::Listen);
  logs.clear();
  ASSERT_EQ(startText(dev, c), "");
  EXPECT_TRUE(engine->state().isRunning());
  EXPECT_EQ(machine.listenerCount(dev, overload), 0u);
  // A refused listener does not stop the start. Every logged line stays at Default level, so the
  // refusal is not raised as a warning.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.level, LogLevel::Default) << line.text;
}

TEST_F(AudioEngineStart, ChainLinesNameFailuresAndDeviceChannelNumbers) {
  const auto dev = addDevice("desk", 4, 8);
  ASSERT_EQ(startText(dev, config({midiChain("Keys", "desk", {7, 8}, "Sim Pad"),
                                   chain("Lost", "desk", {2}, {5}, "No Such Plugin")})),
            "");
  // Log lines use the 1-based device channel numbers from the config, joined with "+", and name
  // the plug-in or "wire".
  EXPECT_TRUE(logs.contains("chain \"Keys\": MIDI → Sim Pad → out 7+8"));
  const auto& failure = engine->live().at(1)->loadFailure();
  ASSERT_TRUE(failure);
  // The load failure text follows the ⚠ mark, after two spaces.
  EXPECT_TRUE(logs.contains("chain \"Lost\": in 2 → No Such Plugin → out 5  ⚠ " + *failure));
}

TEST_F(AudioEngineStart, ProbeMetersTheDeviceInputs) {
  const auto dev = addDevice("desk", 8, 2);
  machine.setInputSignal(dev, 2, sim::Sine{1000, 0.5f});
  // The probe builds no chains, yet it meters every device input.
  ASSERT_EQ(startText(dev, config({chain("Vox", "desk", {1}, {1})}), true), "");
  EXPECT_TRUE(engine->live().empty());
  machine.runCycles(dev, 20);
  std::lock_guard g(engine->metersLock());
  const auto levels = AudioEngine::drainPeaks(engine->inputPeaks());
  ASSERT_EQ(levels.size(), 8u);
  // A 0.5 sine on input index 2 peaks at 0.5, which reads ≈ -6.02 dBFS. The 0.1 tolerance allows
  // for the sine's sampled peak falling slightly short; a silent input reads -120.
  EXPECT_NEAR(levels[2], -6.02f, 0.1f);
  EXPECT_EQ(levels[0], -120.0f);
  EXPECT_EQ(AudioEngine::drainPeaks(engine->outputPeaks()), (std::vector<float>{-120.0f, -120.0f}));
}

}  // namespace
}  // namespace vorlane::testing_engine
