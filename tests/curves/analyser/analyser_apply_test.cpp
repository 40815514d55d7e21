/*
 * Checks how the Curves analyser applies a class or a pick after a learn, and how cancel and a new
 * learn end an older job, with time moved by hand through the fixture's step. Most tests first
 * learn from pink noise, then call apply and read the simulated unit's parameters and the job
 * back. apply returns an error string when it refuses and std::nullopt when it accepts. What an
 * accepted apply does appears only later in the job, so each check follows a step or runMain. The
 * last test runs the same path on the system clock while a second thread reads status.
 */
#include <atomic>
#include <thread>

#include "curves/analyser/analyser_fixture.h"

namespace vorlane::curves_testing {
namespace {

class CurvesApplyTest : public AnalyserFixture {
 protected:
  // Learns from four seconds of 48 kHz pink noise in the given mode and steps up to 15 s for the
  // job to be done; later checks compare against the result it leaves.
  void learnPink(CurvesMode mode = CurvesMode::instrument) {
    auto request = fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)));
    request.mode = mode;
    ASSERT_EQ(analyser->learn(request), std::nullopt);
    ASSERT_TRUE(reaches(Phase::done, 15s));
  }
};

TEST_F(CurvesApplyTest, PickPressesTheButtonAndReadsTheNewTarget) {
  install();
  learnPink();
  const auto learned = analyser->job().result;
  // A pick outside 1–5 is refused before anything happens; with a class and pick 0, the class is
  // not applied either, so the menu keeps its 0.
  EXPECT_EQ(analyser->apply(std::nullopt, 6), "pick is 1–5");
  EXPECT_EQ(analyser->apply("Piano", 0), "pick is 1–5") << "nothing applied, not even the class";
  EXPECT_EQ(parameterValue("Instrument Menu"), 0);

  // The press follows a timeline on the stepped clock: the button reads 1 at 100 ms and 0 again by
  // 400 ms, and the job stays updating until the re-read, done by 1.6 s in all.
  ASSERT_EQ(analyser->apply(std::nullopt, 3), std::nullopt);
  EXPECT_EQ(phase(), Phase::updating);
  step(100ms);
  EXPECT_EQ(parameterValue("Instrument3"), 1) << "pressed";
  step(300ms);
  EXPECT_EQ(parameterValue("Instrument3"), 0) << "released after 0.3 s";
  EXPECT_EQ(phase(), Phase::updating);
  step(1200ms);
  const auto job = analyser->job();
  EXPECT_EQ(job.phase, Phase::done);
  EXPECT_EQ(job.pick, 3);
  ASSERT_TRUE(job.result);
  // Only the target curve is re-read into the result; the learned input curve stays as it was.
  EXPECT_NE(job.result->target, learned->target) << "the re-read shows the pressed suggestion's target";
  EXPECT_EQ(job.result->input, learned->input);
}

TEST_F(CurvesApplyTest, ClassSelectsTheMenuValueAndResetsThePick) {
  install();
  learnPink();
  ASSERT_EQ(analyser->apply(std::nullopt, 2), std::nullopt);
  step(2s);
  ASSERT_EQ(analyser->job().pick, 2);
  // A class alone sets the menu and puts the pick back to 1; the class name is stored as given,
  // not as the menu spells it.
  ASSERT_EQ(analyser->apply("piano", std::nullopt), std::nullopt);
  step(2s);
  EXPECT_EQ(parameterValue("Instrument Menu"), 7) << "matched without regard to case";
  EXPECT_EQ(analyser->job().className, "piano");
  EXPECT_EQ(analyser->job().pick, 1);
  ASSERT_EQ(analyser->apply("Cello", 4), std::nullopt);
  step(2s);
  EXPECT_EQ(analyser->job().className, "Cello");
  EXPECT_EQ(analyser->job().pick, 4) << "a pick given with a class wins over the 1";
}

TEST_F(CurvesApplyTest, MixModeUsesTheMixMenu) {
  install();
  learnPink(CurvesMode::mix);
  // In mix mode the toggle reads 0, and a class goes to the mix menu, leaving the instrument menu
  // untouched.
  EXPECT_EQ(parameterValue("Instrument - Mix Toggle"), 0);
  ASSERT_EQ(analyser->apply("Drum Bus", std::nullopt), std::nullopt);
  step(2s);
  EXPECT_EQ(parameterValue("Mix Menu"), 3);
  EXPECT_EQ(parameterValue("Instrument Menu"), 0);
}

TEST_F(CurvesApplyTest, ClassTheMenuLacksKeepsTheResult) {
  install();
  learnPink();
  const auto learned = analyser->job().result;
  // An unknown class is still accepted by apply; the failure appears only in the job, without time
  // passing, and leaves the phase done and the earlier result in place.
  ASSERT_EQ(analyser->apply("Kazoo", std::nullopt), std::nullopt);
  runMain();
  const auto job = analyser->job();
  EXPECT_EQ(job.phase, Phase::done);
  EXPECT_EQ(job.error, "Curves AQ has no “Kazoo”");
  EXPECT_EQ(job.result, learned);
  ASSERT_EQ(analyser->apply(std::nullopt, 2), std::nullopt);
  step(2s);
  EXPECT_FALSE(analyser->job().error) << "a later apply clears it";
}

TEST_F(CurvesApplyTest, ApplyAfterTheUnitWasUnloaded) {
  install();
  learnPink();
  // One-second strides reach past the 900 s idle unload in 901 iterations instead of the 45,050
  // that the default 20 ms stride would take.
  step(901s, 1s);  // idle unload clears the result, so apply refuses
  EXPECT_EQ(analyser->apply(std::nullopt, 1), "nothing learned yet");
}

TEST_F(CurvesApplyTest, CancelDuringTheStartDelayStaysIdle) {
  install();
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
  step(1s);
  analyser->cancel();
  step(5s);
  CurvesJob idle;
  // Cancel resets every field to a default job but keeps sequence, so the comparison copies
  // sequence over.
  idle.sequence = analyser->job().sequence;
  EXPECT_EQ(analyser->job(), idle) << "every field cleared";
  EXPECT_EQ(phase(), Phase::idle);
  EXPECT_FALSE(analyser->unit()) << "the pending start did nothing";
}

TEST_F(CurvesApplyTest, CancelWhileTheInstantiationIsPending) {
  sim::SimInstantiation late;
  // The instantiation completes on the main queue 3 s after it is asked for, so the cancel at 1 s
  // comes while it is outstanding, and the 8 s step lets it arrive.
  late.delivery = sim::SimInstantiation::Delivery::queue;
  late.queue = mainQueue;
  late.delay = 3s;
  install({}, late);
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
  step(1s);
  analyser->cancel();
  step(8s);
  EXPECT_EQ(phase(), Phase::idle);
  EXPECT_FALSE(analyser->unit()) << "the late completion did nothing";
}

// A cancel followed at once by a learn: the queued reset must not wipe the new job,
// which then learns as usual.
TEST_F(CurvesApplyTest, CancelThenLearnAtOnceLearnsTheNewRequest) {
  install();
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("first.wav", tone(4, 48000, 300)))), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  analyser->cancel();
  const auto second = fileRequest(writeFile("second.wav", pinkNoise(4, 48000)));
  ASSERT_EQ(analyser->learn(second), std::nullopt);
  // runMain drains the cancel's queued work, so the phase check right after it is where a late
  // reset would show.
  runMain();
  EXPECT_EQ(phase(), Phase::loading);
  ASSERT_TRUE(reaches(Phase::done, 15s)) << text(phase());
  EXPECT_EQ(analyser->job().request, second);
  ASSERT_TRUE(analyser->job().startedAt);
}

TEST_F(CurvesApplyTest, LearnWhileListeningReplacesTheOldJob) {
  install();
  const auto device = addDevice("uid.desk", "Sim Desk", {2});
  machine.setInputSignal(device, 0, sim::Sine{440, 0.3f});
  ASSERT_EQ(analyser->learn(deviceRequest("uid.desk", "", 1)), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  ASSERT_EQ(machine.ioProcCount(device), 1u);
  // Held without keeping it: a new unit may well be given the old one's address.
  const std::weak_ptr<platform::au::AudioUnit> oldUnit = analyser->unit();
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("pink.wav", pinkNoise(4, 48000)))), std::nullopt);
  // With no time stepped, the old tap and unit are already gone, and the new job has no unit yet.
  runMain();
  EXPECT_EQ(machine.ioProcCount(device), 0u) << "the old tap is gone before the new unit comes";
  EXPECT_FALSE(analyser->unit());
  EXPECT_TRUE(oldUnit.expired()) << "the old unit is released";
  ASSERT_TRUE(reaches(Phase::done, 15s));
  EXPECT_TRUE(analyser->unit()) << "the new job learned on a unit of its own";
}

// The delayed closures of an apply and of a start belong to the plug-in they were
// made for: a newer job never sees them.
TEST_F(CurvesApplyTest, DelayedWorkOfAnOlderJobLeavesTheNewOneAlone) {
  install();
  learnPink();
  ASSERT_EQ(analyser->apply(std::nullopt, 2), std::nullopt);
  step(100ms);
  // A new learn 100 ms into the apply, while its press is still held and its refresh still
  // pending.
  ASSERT_EQ(analyser->learn(fileRequest(writeFile("vowel.wav", sungVowel(6, 48000)))), std::nullopt);
  step(1600ms);  // past the old apply's release and refresh
  EXPECT_EQ(phase(), Phase::loading) << "the old refresh did not mark the new job done";
  EXPECT_FALSE(analyser->job().result);
  ASSERT_TRUE(reaches(Phase::done, 15s));
  EXPECT_EQ(analyser->job().pick, 1);

  // A start's "Learn Enable AI" half a second later must not reach a unit that is gone.
  ASSERT_EQ(analyser->learn(fileRequest(home.path() / "pink.wav")), std::nullopt);
  ASSERT_TRUE(reaches(Phase::listening, 3s));
  analyser->cancel();
  logs.clear();
  step(1s);
  EXPECT_FALSE(logs.contains("curves: no parameter Learn Enable AI"));
}

TEST_F(CurvesApplyTest, MissingParameterIsLoggedAndSkipped) {
  install();
  learnPink();
  // An unknown name is logged and ignored rather than failing; valueIndex finds an index from a
  // lower-case value name.
  analyser->setParameter("Instrument9", 1);
  EXPECT_TRUE(logs.contains("curves: no parameter Instrument9"));
  EXPECT_EQ(analyser->valueIndex("Instrument9", "On"), std::nullopt);
  EXPECT_EQ(analyser->valueIndex("Learn Enable AI", "on"), 1);
  EXPECT_EQ(analyser->valueIndex("Instrument Menu", "woodwind (ensemble)"), 50);
}

// The timers, delays and polls on the real clock, while another thread reads the
// status the whole time.
TEST(CurvesAnalyserConcurrencyTest, LearnsOnTheSystemClockWhileStatusIsRead) {
  testing::TempHome home;
  // Everything here runs on the system clock without the fixture. The main queue is pumped only by
  // runUntil below, and the learner is shortened to 0.5 s of learning.
  auto mainQueue = platform::DispatchQueue::createPumped("system-main", platform::Clock::system());
  platform::au::ComponentRegistry registry;
  sim::SimCurvesLearnerOptions quick;
  quick.learnSeconds = 0.5;
  sim::registerSimCurvesLearner(registry, quick);
  sim::SimMachine machine{sim::SimMachine::Timing::Manual};
  AudioDevices devices{machine, platform::Clock::system()};
  CurvesAnalyser::Environment env;
  env.registry = &registry;
  env.hardware = &machine;
  env.devices = &devices;
  env.mainQueue = mainQueue;
  auto analyser = CurvesAnalyser::create(env);
  const auto path = home.path() / "pink.wav";
  ASSERT_TRUE(writeWav(path, pinkNoise(2, 48000), 48000, 1));

  std::atomic<bool> stop{false};
  // Polls status every 5 ms from a second thread until stop is set or the job fails, so status is
  // read while the main queue changes the job.
  std::thread reader([&] {
    while (!stop) {
      const auto status = analyser->status();
      if (status["job"]["phase"] == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_EQ(analyser->learn({CurvesRequest::File{path}, "Adaptive", CurvesMode::instrument}), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  const bool done = mainQueue->runUntil([&] { return analyser->job().phase == Phase::done; },
                                        platform::Clock::system().now() + std::chrono::seconds(30));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The reader is stopped and joined before the check of done, so a failed check there leaves no
  // running thread.
  stop = true;
  reader.join();
  ASSERT_TRUE(done) << text(analyser->job().phase) << " " << analyser->job().error.value_or("");
  EXPECT_GE(took, 2.5) << "the 2 s start delay and the 0.5 s switch ran on the real clock";
  EXPECT_GE(analyser->job().heardSeconds, 0.5);

  ASSERT_EQ(analyser->apply(std::nullopt, 2), std::nullopt);
  ASSERT_TRUE(mainQueue->runUntil([&] { return analyser->job().pick == 2 && analyser->job().phase == Phase::done; },
                                  platform::Clock::system().now() + std::chrono::seconds(10)));
  analyser->cancel();
  ASSERT_TRUE(mainQueue->runUntil([&] { return analyser->job().phase == Phase::idle; },
                                  platform::Clock::system().now() + std::chrono::seconds(5)));
  // The analyser is released first and the queue drained afterwards, as in the fixture's TearDown,
  // so work it left on the queue is run out before the test ends.
  analyser.reset();
  mainQueue->runUntil([] { return true; });
}

}  // namespace
}  // namespace vorlane::curves_testing
