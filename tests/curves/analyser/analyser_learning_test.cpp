/*
 * Drives whole learns on the Curves analyser from files and device channels and checks how each
 * one ends. A learn goes from loading to listening, then to done or failed. The tests step the
 * manual clock until a phase is reached, then read the job, the unit's parameters, the log and the
 * simulated machine's I/O procs. Faults set in the simulated learner's options cover a plug-in
 * that never finishes, a short curve and non-number text in its state. The device tests change or
 * remove the device at set points.
 */
#include <cmath>

#include "audio/engine/audio_engine.h"
#include "curves/analyser/analyser_fixture.h"
#include "model/chain.h"
#include "model/config.h"
#include "platform/sim/au/au_sim_components.h"
#include "support/chains.h"
#include "support/engine_environment.h"

namespace vorlane::curves_testing {
namespace {

class CurvesLearningTest : public AnalyserFixture {
 protected:
  // Checks what every successful learn leaves. That is 150-point input and target curves, and at
  // least one suggestion not for the full mix, whose class the job takes. It also needs pick 1, at
  // least 3 s heard above −40 dBFS, both timestamps, the two log lines and a status dump with no
  // null in it.
  void expectLearned(const std::string& source) {
    const auto job = analyser->job();
    ASSERT_EQ(job.phase, Phase::done) << job.error.value_or("");
    ASSERT_TRUE(job.result);
    EXPECT_EQ(job.result->input.size(), 150u);
    EXPECT_EQ(job.result->target.size(), 150u);
    ASSERT_FALSE(job.result->suggestions.empty());
    const auto notFullMix = std::find_if(job.result->suggestions.begin(), job.result->suggestions.end(),
                                         [](const auto& s) { return !s.fullMix; });
    ASSERT_NE(notFullMix, job.result->suggestions.end());
    EXPECT_EQ(job.className, notFullMix->className) << "the class of the first suggestion that is not the full mix";
    EXPECT_EQ(job.pick, 1);
    EXPECT_GE(job.heardSeconds, 3.0);
    ASSERT_TRUE(job.levelDbfs);
    EXPECT_GT(*job.levelDbfs, -40);
    ASSERT_TRUE(job.finishedAt && job.startedAt);
    EXPECT_GT(*job.finishedAt, *job.startedAt);
    EXPECT_TRUE(logs.contains("curves: learn " + source + " as Adaptive"));
    EXPECT_TRUE(logs.contains("curves: learned, " + std::to_string(job.result->suggestions.size()) + " targets"));
    const std::string dumped = analyser->status().dump();
    EXPECT_EQ(dumped.find("null"), std::string::npos);
  }
};

TEST_F(CurvesLearningTest, LearnsFromASungVowelAndFromPinkNoise) {
  install();
  struct Case {
    std::string name;
    std::vector<float> samples;
    int rate;
  };
  // The vowel is written at 44.1 kHz and the noise at 48 kHz, so both rates go through the same
  // learn on one analyser.
  for (const auto& c : std::vector<Case>{{"vowel.wav", sungVowel(6, 44100), 44100}, {"pink.wav", pinkNoise(5, 48000), 48000}}) {
    SCOPED_TRACE(c.name);
    logs.clear();
    ASSERT_EQ(analyser->learn(fileRequest(writeFile(c.name, c.samples, c.rate))), std::nullopt);
    ASSERT_TRUE(reaches(Phase::listening, 3s));
    // By the time listening starts, instrument mode has set the toggle to 1 and the Adaptive class
    // to menu value 0.
    EXPECT_EQ(parameterValue("Instrument - Mix Toggle"), 1);
    EXPECT_EQ(parameterValue("Instrument Menu"), 0) << "Adaptive";
    ASSERT_TRUE(reaches(Phase::done, 15s));
    expectLearned(c.name);
    EXPECT_EQ(parameterValue("Learn Enable AI"), 1);
    EXPECT_TRUE(analyser->unit()) << "the unit stays for apply";
  }
  // The vowel sits low, the pink noise is spread wide: the learner tells them apart.
}

TEST_F(CurvesLearningTest, VowelCurvePeaksNearItsFundamental) {
  install();
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("vowel.wav", sungVowel(6, 48000, 220)))), std::nullopt);
  ASSERT_TRUE(reaches(Phase::done, 15s));
  const auto input = analyser->job().result->input;
  const auto peak = std::max_element(input.begin(), input.end()) - input.begin();
  // gridFrequency maps an index on the 150-point grid to a frequency; the loudest point of the
  // input curve must lie between 400 and 1000 Hz.
  EXPECT_NEAR(CurvesState::gridFrequency(int(peak)), 700, 300) << "the first formant carries the most energy";
  EXPECT_LT(input[10], input[peak] - 40) << "nothing at 18 Hz";
}

// Learning from a device channel while an engine runs on the same device: both
// clients see the device's input.
TEST_F(CurvesLearningTest, LearnsFromADeviceChannelThatAnEngineAlsoUses) {
  install();
  sim::registerDefaultSimComponents(registry());
  const auto device = addDevice("uid.desk", "Sim Desk", {4});
  // Index 2 is the third input, the 1-based channel 3 that the request names. The engine's chain
  // also takes input 3 to output 1, which is output index 0 below.
  machine.setInputSignal(device, 2, sim::HarmonicTone{196, 0.3f, 6});
  machine.setInputSignal(device, 0, sim::Sine{440, 0.2f});

  auto engine =
      std::make_shared<AudioEngine>(testing::engineEnvironment(machine, devices, clock, registry(), mainQueue));
  Config config;
  config.chains = {testing::audioChain("Wire", "uid.desk", {3}, {1})};
  config.bufferFrames = 960;
  engine->start(*devices.info(device), "uid.desk", config);
  ASSERT_TRUE(engine->state().isRunning());

  // The device is found by a lower-case part of its name with no UID, and the summary in the log
  // keeps the name as given.
  ASSERT_EQ(analyser->learn(deviceRequest("", "desk", 3)), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  EXPECT_TRUE(analyser->isTapping());
  EXPECT_EQ(machine.ioProcCount(device), 1u);
  const uint64_t rendersBefore = engine->renderCount();
  ASSERT_TRUE(reaches(Phase::done, 15s));
  expectLearned("desk · 3");
  EXPECT_GT(engine->renderCount(), rendersBefore) << "the engine kept running beside the tap";
  const auto played = machine.output(device, 0);
  float peak = 0;
  for (float s : played) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.1f) << "the engine's wire played the same input";
  EXPECT_FALSE(analyser->isTapping()) << "learning done: the tap stops";
  EXPECT_EQ(machine.ioProcCount(device), 0u);
  engine->stop();
}

TEST_F(CurvesLearningTest, SilentChannelGivesUpAfter75Seconds) {
  install();
  addDevice("uid.desk", "Sim Desk", {2});
  ASSERT_EQ(analyser->learn(deviceRequest("uid.desk", "Sim Desk", 2)), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  // Listening began within 3 s of the learn, so 72 more seconds stay short of the 75 s limit
  // counted from startedAt; 2 s more must cross it.
  step(72s);
  EXPECT_EQ(phase(), Phase::listening) << "not before 75 s";
  EXPECT_EQ(analyser->job().levelDbfs, -140) << "pure silence reads −140 dBFS";
  ASSERT_TRUE(reaches(Phase::failed, 2s));
  const auto job = analyser->job();
  EXPECT_EQ(job.error, "nothing to learn from: the channel was silent");
  EXPECT_NEAR(*job.finishedAt - *job.startedAt, 75, 1.1);
  EXPECT_TRUE(logs.contains("curves: nothing to learn from: the channel was silent"));
  EXPECT_FALSE(analyser->unit());
  EXPECT_EQ(machine.ioProcCount(clocked[0]), 0u);
}

TEST_F(CurvesLearningTest, PluginThatNeverFinishesGivesUpAfter75Seconds) {
  struct Case {
    sim::SimCurvesLearnerOptions::Fault fault;
    const char* what;
  };
  for (const auto& c : {Case{sim::SimCurvesLearnerOptions::Fault::neverLearns, "never learns"},
                        Case{sim::SimCurvesLearnerOptions::Fault::shortCurve, "149 points"}}) {
    SCOPED_TRACE(c.what);
    // A fresh registry for each case, so that the learner registered carries this case's fault.
    freshRegistry();
    install({c.fault});
    ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
    ASSERT_TRUE(reaches(Phase::listening, 3s));
    step(20s);
    EXPECT_EQ(phase(), Phase::listening);
    if (c.fault == sim::SimCurvesLearnerOptions::Fault::shortCurve) {
      // With the short curve, the unit's state text already carries the learned tag, so the job
      // still ends on the time limit with the same error as a learner that never learns.
      const auto text = analyser->readState();
      ASSERT_TRUE(text);
      EXPECT_NE(text->find("TagName=\"Learn Result"), std::string::npos) << "marked as learned, but short";
    }
    // 20 s plus up to 60 s more reaches past the 75 s limit.
    ASSERT_TRUE(reaches(Phase::failed, 60s));
    EXPECT_EQ(analyser->job().error, "Curves AQ didn’t finish learning");
  }
}

TEST_F(CurvesLearningTest, StartFailures) {
  install();
  addDevice("uid.fast", "Sim Fast", {2}, 192000);
  writeBytes(home.path() / "junk.wav", "not audio");
  struct Case {
    CurvesRequest request;
    std::string error;
  };
  const std::vector<Case> cases{
      {deviceRequest("uid.fast", "", 1), "Sim Fast runs at 192000 Hz; Curves AQ needs 44.1–96 kHz"},
      {fileRequest(home.path() / "junk.wav"), "couldn’t read junk.wav"},
      {fileRequest(writeFile("tone.wav", tone(1, 48000, 440)), "Kazoo"), "Curves AQ has no “Kazoo”"},
  };
  for (const auto& c : cases) {
    // Each case is accepted by learn and fails only during the start, within 3 s, leaving no unit
    // and no tap behind.
    ASSERT_EQ(analyser->learn(c.request), std::nullopt);
    ASSERT_TRUE(reaches(Phase::failed, 3s)) << c.error;
    EXPECT_EQ(analyser->job().error, c.error);
    EXPECT_TRUE(logs.contains("curves: " + c.error));
    EXPECT_FALSE(analyser->unit());
    EXPECT_FALSE(analyser->isTapping());
  }
  EXPECT_EQ(machine.ioProcCount(clocked[0]), 0u);
}

TEST_F(CurvesLearningTest, UnitThatDoesNotLoad) {
  sim::SimInstantiation refused;
  refused.error = platform::au::Error{-3000, "component refused"};
  install({}, refused);
  // x.wav is never written, yet the error reported is the load failure, not the missing file.
  ASSERT_EQ(analyser->learn(fileRequest(home.path() / "x.wav")), std::nullopt);
  ASSERT_TRUE(reaches(Phase::failed, 1s));
  EXPECT_EQ(analyser->job().error, "Curves AQ didn’t load: component refused");

  freshRegistry();
  sim::SimInstantiation empty;
  empty.deliversNothing = true;
  install({}, empty);
  ASSERT_EQ(analyser->learn(fileRequest(home.path() / "x.wav")), std::nullopt);
  ASSERT_TRUE(reaches(Phase::failed, 1s));
  EXPECT_EQ(analyser->job().error, "Curves AQ didn’t load: no unit");
}

TEST_F(CurvesLearningTest, DeviceChangesDuringTheStartDelay) {
  install();
  const auto gone = addDevice("uid.gone", "Sim Gone", {2});
  ASSERT_EQ(analyser->learn(deviceRequest("uid.gone", "Sim Gone", 1)), std::nullopt);
  // One second in, still inside the start delay, the device is removed and the cache dropped, so
  // the start that follows no longer finds it.
  step(1s);
  machine.removeDevice(gone);
  devices.invalidateCache();
  ASSERT_TRUE(reaches(Phase::failed, 2s));
  EXPECT_EQ(analyser->job().error, "Sim Gone went away");

  // A channel the device no longer has by the time listening starts feeds nothing.
  const auto shrinking = addDevice("uid.shrink", "Sim Shrink", {4});
  machine.setInputSignal(shrinking, 3, sim::Sine{440, 0.5f});
  // Channel 4 is input index 3, where the sine is. After the shrink to two inputs that channel is
  // gone, yet listening still starts and the tap hears silence until the 75 s limit.
  ASSERT_EQ(analyser->learn(deviceRequest("uid.shrink", "", 4)), std::nullopt);
  step(1s);
  machine.changeDevice(shrinking, [](sim::DeviceSetup& s) { s.inputStreams = {2}; });
  devices.invalidateCache();
  ASSERT_TRUE(reaches(Phase::listening, 2s));
  EXPECT_TRUE(analyser->isTapping());
  ASSERT_TRUE(reaches(Phase::failed, 80s));
  EXPECT_EQ(analyser->job().error, "nothing to learn from: the channel was silent");
}

TEST_F(CurvesLearningTest, DeviceRateZeroIsTappedAt48k) {
  install();
  // A reported rate of 0 is tapped at 48 kHz rather than refused by the 44.1–96 kHz check.
  addDevice("uid.zero", "Sim Zero", {2}, 0);
  ASSERT_EQ(analyser->learn(deviceRequest("uid.zero", "", 1)), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  EXPECT_EQ(analyser->sampleRate(), 48000);
}

TEST_F(CurvesLearningTest, DeviceThatVanishesWhileTappedEndsSilent) {
  install();
  const auto device = addDevice("uid.desk", "Sim Desk", {2});
  machine.setInputSignal(device, 0, sim::Sine{440, 0.001f});  // too quiet to learn from
  ASSERT_EQ(analyser->learn(deviceRequest("uid.desk", "", 1)), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  step(2s);
  // Removed while the tap runs and without invalidating the device cache; the job ends the way a
  // silent channel does.
  machine.removeDevice(device);
  ASSERT_TRUE(reaches(Phase::failed, 80s));
  EXPECT_EQ(analyser->job().error, "nothing to learn from: the channel was silent");
}

TEST_F(CurvesLearningTest, StalledMainThreadRendersAtMost64BlocksThenSkipsAhead) {
  install({sim::SimCurvesLearnerOptions::Fault::neverLearns});
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(3, 48000)))), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  step(1s);
  auto* unit = learner();
  ASSERT_TRUE(unit);
  const uint64_t before = unit->renderCount();
  // 4 s at 48 kHz puts 192,000 frames behind, yet one run of the queue renders only 64 blocks.
  clock.advance(4s);  // 192,000 frames due before the main queue runs again
  runMain();
  EXPECT_EQ(unit->renderCount() - before, 64u);
  const double present = analyser->framesRendered();
  // 20 ms at 48 kHz is 960 frames, so a count near present + 960 shows that the skipped backlog
  // stays skipped.
  step(20ms);
  EXPECT_NEAR(analyser->framesRendered(), present + 960, 512) << "the backlog was dropped, not caught up";
}

TEST_F(CurvesLearningTest, IdleUnloadAfterFifteenMinutes) {
  install();
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
  ASSERT_TRUE(reaches(Phase::done, 15s));
  // 899 one-second strides after done stay inside the fifteen minutes; the next 2 s cross them.
  step(899s, 1s);
  EXPECT_EQ(phase(), Phase::done);
  step(2s);
  const auto job = analyser->job();
  EXPECT_EQ(job.phase, Phase::idle);
  EXPECT_FALSE(job.result);
  EXPECT_FALSE(job.pick);
  // Unloading clears result and pick and drops the unit, but the class survives; apply then
  // refuses until a new learn.
  EXPECT_TRUE(job.className) << "the rest is kept";
  EXPECT_FALSE(analyser->unit());
  EXPECT_TRUE(logs.contains("curves: idle, unloading"));
  EXPECT_EQ(analyser->apply(std::nullopt, 1), "nothing learned yet");
}

TEST_F(CurvesLearningTest, NonNumbersInTheStateNeverReachTheJson) {
  // Each token is written into the plug-in's state text among the numbers. It must come out as a
  // finite value in the input curve, with no null in the status JSON.
  for (const char* token : {"nan", "inf", "1e999", "-inf"}) {
    SCOPED_TRACE(token);
    freshRegistry();
    sim::SimCurvesLearnerOptions options;
    options.fault = sim::SimCurvesLearnerOptions::Fault::nonNumber;
    options.nonNumberToken = token;
    install(options);
    ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
    ASSERT_TRUE(reaches(Phase::done, 15s));
    ASSERT_NE(analyser->readState()->find(std::string(" ") + token + " "), std::string::npos);
    const auto input = analyser->job().result->input;
    ASSERT_EQ(input.size(), 150u);
    for (double v : input) EXPECT_TRUE(std::isfinite(v));
    const auto dumped = analyser->status().dump();
    EXPECT_EQ(dumped.find("null"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::parse(dumped).is_object());
  }
}

}  // namespace
}  // namespace vorlane::curves_testing
