/*
 * Tests the command-line tools in Diagnostics: setting a key, the key sweep, the parameter listing
 * and suffixes, the bench, and the input probe. The probe tests also cover its meter bar, how
 * seconds become a duration, how the probe device is found and the microphone permission flow.
 * Most tests run a tool against the fixture's simulated registry and devices and compare the lines
 * it prints. A few call pure helpers directly. One table of cases checks that any argument that is
 * a pair URL is echoed without its token, in both printed and logged lines.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "cli/bench_probe.h"
#include "cli/key_tools.h"
#include "cli/params_tool.h"
#include "cli/curves_tool.h"
#include "cli/self_tests.h"
#include "diagnostics_fixture.h"

namespace vorlane::testing_cli {
namespace {

using Lines = std::vector<std::string>;

// Uses the shared fixture unchanged.
class Tools : public DiagnosticsFixture {};

// The plugin spells its roots with sharps, so "Bb" is applied as A#. Reading the value back
// confirms the write took effect.
TEST_F(Tools, KeySetsAndReadsBackInThePluginsOwnSpelling) {
  Diagnostics::tryKey(env(), "Bb", "Waves Tune Real-Time (m)");
  EXPECT_EQ(lines(), (Lines{"Waves Tune Real-Time (m)", "  before: C Major", "  roots:  C C# D D# E F F# G G# A A# B",
                            "  scales: Major, Minor, Chromatic, Harmonic Minor, Dorian, Mixolydian…", "",
                            "  asked for: Bb", "  applied:   A# Major", "  read back: A# Major"}));
}

// All three calls append to one output. Only the last four lines are compared: the tail of the
// first call, then one line each from the other two.
TEST_F(Tools, KeyThatIsNoKeyAndPluginWithoutRoot) {
  Diagnostics::tryKey(env(), "H minor", "Waves Tune Real-Time (m)");
  Diagnostics::tryKey(env(), "C", "Sim Gain");
  Diagnostics::tryKey(env(), "C", "Nowhere");
  const Lines got = lines();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ((Lines(got.end() - 4, got.end())), (Lines{"", "  could not read \"H minor\" as a key",
                                                      "Sim Gain exposes no Scale Root — nothing to set.",
                                                      "No Audio Unit matching \"Nowhere\"."}));
}

// An argument that is a pair URL carries a token: the lines that echo it, printed or
// logged, show it as the log shows a URL.
TEST_F(Tools, APairURLGivenAsAnArgumentIsEchoedWithoutItsToken) {
  const std::string token = "echoed-token_0123456789abcdef0123456789";
  const std::string url = "vorlane://pair?token=" + token;
  const std::string shown = "vorlane://pair?token=…";
  // This file exists but holds no sound. As the --curves source it lets the tool get far enough to
  // echo the class argument.
  const auto file = home.path() / "tone.wav";
  std::ofstream(file) << "not a sound";
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string expected;  // a printed line
    // Left empty when the case expects no log line to echo the argument.
    std::string logged = {};  // a logged line, where one echoes it
  };
  // Each case is named after the command-line flag it stands for.
  const std::vector<Case> cases{
      {"--key", [&] { Diagnostics::tryKey(env(), url, "Waves Tune Real-Time (m)"); },
       "  could not read \"" + shown + "\" as a key", "could not read \"" + shown + "\" as a key"},
      {"--key's plug-in", [&] { Diagnostics::tryKey(env(), "C", url); }, "No Audio Unit matching \"" + shown + "\"."},
      {"--params", [&] { Diagnostics::showParams(env(), url); }, "No Audio Unit matching \"" + shown + "\"."},
      {"--test-correction", [&] { Diagnostics::testCorrection(env(), url); },
       "No Audio Unit matching \"" + shown + "\"."},
      {"--test-effect", [&] { Diagnostics::testEffect(env(), url); }, "No Audio Unit matching \"" + shown + "\"."},
      {"--curves SRC", [&] { Diagnostics::learnCurves(env(), url + ":1", "Adaptive"); },
       "no device “" + shown + "”"},
      {"--curves SRC CLASS", [&] { Diagnostics::learnCurves(env(), file.string(), url); },
       "Learning from tone.wav as " + shown + "…", "curves: learn tone.wav as " + shown},
  };
  for (const auto& c : cases) {
    // Output and logs are reset, so each case's checks see only its own call.
    out.str("");
    logs.clear();
    c.run();
    const Lines got = lines();
    EXPECT_NE(std::find(got.begin(), got.end(), c.expected), got.end()) << c.name << ":\n" << out.str();
    // Looks for just the token's first 8 characters, so even a partial leak fails the case, not
    // only the whole token.
    EXPECT_EQ(out.str().find(token.substr(0, 8)), std::string::npos) << c.name << ":\n" << out.str();
    const auto logged = logs.texts();
    for (const auto& line : logged) EXPECT_EQ(line.find(token.substr(0, 8)), std::string::npos) << c.name << ": " << line;
    // Only cases that name a logged line require it to appear; every case must keep the token out
    // of all logs.
    if (!c.logged.empty())
      EXPECT_NE(std::find(logged.begin(), logged.end(), c.logged), logged.end()) << c.name;
  }
}

// The expected count is 4 lines for the raw root write check, 2 heading lines and 23 key rows.
TEST_F(Tools, KeySweepWritesTheRootAndResolvesTheTestKeys) {
  Diagnostics::keySweep(env(), "Waves Tune Real-Time (m)");
  const Lines got = lines();
  ASSERT_EQ(got.size(), 4u + 2u + 23u) << out.str();
  EXPECT_EQ(got[0], "  renderResourcesAllocated: true");
  EXPECT_EQ(got[1], "  Scale Root flags: writable=true readable=true");
  EXPECT_EQ(got[2], "  raw write 5.0 → reads 5.0  OK");  // the root starts at 0, so the target is 5
  EXPECT_EQ(got[4], "Waves Tune Real-Time (m) — key resolution");
  EXPECT_EQ(got[6], "  C          → C Major");
  // The sweep resolves "Bb" to A# Major, the same spelling that tryKey applies.
  EXPECT_EQ(got[18], "  Bb         → A# Major");
  EXPECT_EQ(got[22], "  Ebm        → D# Minor");
  // A key that cannot be parsed stays in the list and is marked rejected rather than dropped.
  EXPECT_EQ(got[28], "  nonsense   → (rejected)");
}

TEST_F(Tools, KeySweepReportsARootThatIgnoresWrites) {
  sim::SimUnitOptions o;
  // The unit's Scale Root reads back its own value whatever is written to it, so the sweep must
  // print IGNORED.
  o.adoption = sim::SimUnitOptions::Adoption::never;
  o.parameters = std::vector<sim::SimParameterInfo>{{"Scale Root", 0, 0, 11, 3, sim::SimPitchCorrector::rootNames()}};
  sim::registerSimComponent(registry, {"Stubborn Tune", "Test", {au::kTypeEffect, au::fourCC("stub"), au::fourCC("Test"), 0, 0}},
                            [o](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, o); });
  Diagnostics::keySweep(env(), "Stubborn Tune");
  EXPECT_EQ(lines().at(2), "  raw write 0.0 → reads 3.0  IGNORED");  // a root of 3 asks for 0
}

TEST_F(Tools, ParamsListsTypeStateAndTheParameterTree) {
  Diagnostics::showParams(env(), "Sim Tune (m)");
  const Lines got = lines();
  ASSERT_EQ(got.size(), 12u) << out.str();
  EXPECT_EQ(got[0], "Sim Tune (m)  —  Vorlane Sim  (effect)");
  EXPECT_EQ(got[1], "  busses: 1 in / 1 out");
  EXPECT_EQ(got[2], "  0 factory presets, supportsUserPresets: false");
  // The key and byte counts of the archived state vary, so only the shape of the line is matched.
  EXPECT_TRUE(std::regex_match(got[3], std::regex(R"(  fullState           : \d+ keys, \d+ bytes archived)"))) << got[3];
  // The document state may be nil, so either form is accepted.
  EXPECT_TRUE(std::regex_match(got[4], std::regex(R"(  fullStateForDocument: (nil|\d+ keys, \d+ bytes archived))"))) << got[4];
  EXPECT_EQ(got[6], "4 parameters");
  // An indexed parameter lists its value names in braces after its range.
  EXPECT_EQ(got[8], "  0           Scale Root                             0.000  [0.00 … 11.00] {C,C#,D,D#,E,F,F#,G,G#,A,A#,B}");
  EXPECT_EQ(got[10], "  2           Correction On/Off                      1.000  [0.00 … 1.00] {Off,On}");
}

// A suffix appears in three cases: value names give a braced list, an empty name list gives " {}",
// and a small integral range lists each step to two decimals. A non-integral bound (100.5) or a
// bound of 100 gives no suffix.
TEST_F(Tools, ParameterSuffixes) {
  const au::Parameter named("Mode", 1, 0, 2, 0, std::vector<std::string>{"A", "B", "C"});
  const au::Parameter noStrings("Empty", 1, 0, 2, 0, std::vector<std::string>{});
  const au::Parameter steps("Steps", 1, 0, 2, 0);
  const au::Parameter continuous("Mix", 1, 0, 100.5f, 0);
  const au::Parameter wide("Wide", 1, 0, 100, 0);
  EXPECT_EQ(Diagnostics::parameterSuffix(named), " {A,B,C}");
  EXPECT_EQ(Diagnostics::parameterSuffix(noStrings), " {}");
  EXPECT_EQ(Diagnostics::parameterSuffix(steps), " {0.00,1.00,2.00}");
  EXPECT_EQ(Diagnostics::parameterSuffix(continuous), "");
  EXPECT_EQ(Diagnostics::parameterSuffix(wide), "");
}

TEST_F(Tools, BenchPrintsSixRowsEvenOnAnEmptyMachine) {
  au::ComponentRegistry none;
  auto e = env();
  // The empty registry is set only in this copy of the environment.
  e.registry = &none;
  Diagnostics::bench(e);
  const Lines got = lines();
  ASSERT_EQ(got.size(), 10u) << out.str();
  EXPECT_EQ(got[0], "per call, averaged over 20:");
  const char* labels[] = {"PluginHost.availablePlugins()", "PluginHost.find(\"Waves Tune\")",
                          "MidiInputRouter.availableSources()", "AudioDevices.all()", "PluginHost.hasSavedState()",
                          "PresetStore.list()"};
  for (int i = 0; i < 6; ++i) {
    std::smatch m;
    // Each row is a label padded to 34 columns, a time in milliseconds with two decimals, and a
    // count in parentheses that must be 0 when nothing is installed.
    ASSERT_TRUE(std::regex_match(got[size_t(i) + 2], m, std::regex(R"(  (.{34}) +\d+\.\d\d ms   \((\d+)\))"))) << got[size_t(i) + 2];
    EXPECT_TRUE(m[1].str().starts_with(labels[i]));
    EXPECT_EQ(m[2].str(), "0");
  }
  EXPECT_EQ(got[9], "The 20 Hz tick may spend at most 50 ms; a plugin editor wants most of that.");
}

// The cases fit one block per 2 dB below 0 dBFS, rounded down and clamped to 0–30. For example,
// -0.1 dBFS gives 29.95, which rounds down to 29; +2 dBFS is capped at 30 and -90 dBFS floors at
// 0.
TEST(ProbeBars, LengthFollowsTheLevel) {
  const std::pair<float, size_t> cases[] = {{2, 30}, {0, 30}, {-0.1f, 29}, {-6, 27}, {-30, 15}, {-60, 0}, {-90, 0}};
  for (const auto& [level, length] : cases) {
    const std::string bar = Diagnostics::meterBar(level);
    // The length is compared in bytes, because "█" takes more than one byte in UTF-8.
    EXPECT_EQ(bar.size(), length * std::string("█").size()) << level;
  }
}

// Uses the shared fixture unchanged.
class Probe : public DiagnosticsFixture {};

// Amplitude 0.5 peaks at 20·log10(0.5) ≈ -6.02 dBFS and amplitude 1.0 at 0 dBFS. The zero-based
// inputs 0 and 2 print as ch 1 and ch 3.
TEST_F(Probe, MetersEveryInputOfTheConfiguredDevice) {
  drivenDevice = addDevice("uid.desk", "Stage Desk", 4, 4);
  machine.setInputSignal(drivenDevice, 0, sim::Sine{440, 0.5f});
  machine.setInputSignal(drivenDevice, 2, sim::Sine{220, 1.0f});
  config.chains = {chain("Vox", "uid.desk", {1}, {1})};
  Diagnostics::probe(env(), 2);
  const Lines got = lines();
  ASSERT_EQ(got.size(), 9u) << out.str();
  EXPECT_EQ(got[0], "Probing Stage Desk — 4 input channels, 48000 Hz");
  EXPECT_EQ(got[1], "Nothing is patched to the outputs. Talk into a mic and watch the meters.");
  EXPECT_EQ(got[3], "Peak per channel over 2s (1-based, as the console numbers them):");
  EXPECT_EQ(got[5], "  ch 1      -6.0 dBFS  " + Diagnostics::meterBar(-6.02f));
  EXPECT_EQ(got[6], "  ch 3       0.0 dBFS  " + Diagnostics::meterBar(0));
  EXPECT_EQ(got[7], "");
  EXPECT_TRUE(std::regex_match(got[8], std::regex(R"(Render cycles: [1-9]\d*)"))) << got[8];
  EXPECT_FALSE(machine.isRunning(drivenDevice)) << "the engine is stopped";
}

// With zero seconds nothing is metered, so every channel reads as silence. A chain whose device is
// absent stops the probe before it starts.
TEST_F(Probe, ZeroSecondsReportsSilenceAndNoDeviceStopsEarly) {
  drivenDevice = addDevice("uid.desk", "Stage Desk", 2, 2);
  machine.setInputSignal(drivenDevice, 0, sim::Sine{440, 0.5f});
  config.chains = {chain("Vox", "uid.desk", {1}, {1})};
  Diagnostics::probe(env(), 0);
  EXPECT_EQ(lines().at(5), "  (silence on every channel — check that the console is sending)") << out.str();

  out.str("");
  config.chains = {chain("Vox", "uid.absent", {1}, {1})};
  Diagnostics::probe(env(), 5);
  EXPECT_EQ(lines(), (Lines{"No device from any chain is present with inputs.",
                            "Run --list to see what is attached, then pick one per chain in Routing."}));
}

// More seconds than the clock counts in nanoseconds (about 9.2e9) probe for the longest
// wait it can count, not for none.
TEST_F(Probe, SecondsBeyondTheLongestWaitStillProbe) {
  drivenDevice = addDevice("uid.desk", "Stage Desk", 2, 2);
  config.chains = {chain("Vox", "uid.desk", {1}, {1})};
  struct Stopped {};
  auto e = env();
  int waits = 0;
  // Wraps the environment's wait hook: it still waits, but throws after 20 calls to end a probe
  // that would otherwise run nearly without end.
  e.waitHook = [&, wait = e.waitHook](double seconds) {
    wait(seconds);
    if (++waits == 20) throw Stopped{};  // still probing: the test has seen enough
  };
  EXPECT_THROW(Diagnostics::probe(e, 1e10), Stopped) << out.str();
  // Only the three heading lines are printed before the throw. The engine must still be stopped
  // when the exception leaves probe.
  EXPECT_EQ(lines().size(), 3u) << "nothing reported yet:\n" << out.str();
  EXPECT_FALSE(machine.isRunning(drivenDevice)) << "the engine is stopped";
}

TEST(ProbeSeconds, SaturateAtTheLongestAndShortestDuration) {
  using D = platform::Duration;
  // 9.2e9 s still fits in the nanosecond count, while 9.3e9 s and anything larger saturate to max.
  // Large negative values saturate to min instead of wrapping.
  const std::pair<double, D> cases[] = {
      {0, D::zero()},
      {2.5, std::chrono::milliseconds(2500)},
      {-1, -std::chrono::seconds(1)},
      {9.2e9, std::chrono::seconds(9'200'000'000)},
      {9.3e9, D::max()},
      {1e10, D::max()},
      {1e300, D::max()},
      {-1e10, D::min()},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(Diagnostics::durationOfSeconds(seconds), expected) << seconds;
}

// The chain's device UID finds "Desk Out", which has no inputs. The name "desk" then finds "Big
// Desk" despite the different case, and that device wins.
TEST_F(Probe, ADeviceFoundByUIDWithoutInputsGivesWayToOneFoundByName) {
  addDevice("uid.out", "Desk Out", 0, 8);
  addDevice("uid.full", "Big Desk", 8, 8);
  Chain c = chain("Vox", "uid.out", {1}, {1});
  c.deviceName = "desk";
  config.chains = {c};
  const auto found = Diagnostics::findProbeDevice(env(), config);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->uid, "uid.full");
}

// A permission the test answers as it likes.
class ScriptedAccess final : public Diagnostics::MicrophoneAccess {
 public:
  // The status the test returns from status().
  Status answerStatus = Status::notDetermined;
  // grant and refuse answer at once, never leaves the callback uncalled, and lateFromThread grants
  // from a separate thread.
  enum class Reply { grant, refuse, never, lateFromThread } reply = Reply::grant;
  std::thread late;
  // Joins the late thread, so it cannot outlive the object it was started from.
  ~ScriptedAccess() override {
    if (late.joinable()) late.join();
  }
  Status status() override { return answerStatus; }
  void request(std::function<void(bool)> answer) override {
    if (reply == Reply::grant || reply == Reply::refuse) answer(reply == Reply::grant);
    if (reply == Reply::lateFromThread) late = std::thread([answer] { answer(true); });
  }
};

// Authorized needs no request. Denied and restricted print the settings hint and never ask. Only
// notDetermined triggers a request, whose reply decides the result.
TEST_F(Probe, MicrophonePermissionPaths) {
  struct Case {
    Diagnostics::MicrophoneAccess::Status status;
    ScriptedAccess::Reply reply;
    bool granted;
    Lines printed;
  };
  using S = Diagnostics::MicrophoneAccess::Status;
  using R = ScriptedAccess::Reply;
  const Case cases[] = {
      {S::authorized, R::never, true, {}},
      {S::denied, R::grant, false,
       {"Microphone access is denied. Grant it in System Settings → Privacy & Security → Microphone, then retry."}},
      {S::restricted, R::grant, false,
       {"Microphone access is denied. Grant it in System Settings → Privacy & Security → Microphone, then retry."}},
      {S::notDetermined, R::grant, true, {}},
      {S::notDetermined, R::refuse, false, {"Microphone access denied."}},
      {S::notDetermined, R::never, false,
       {"Microphone permission prompt did not appear.", "Launch Vorlane.app once, grant it, then retry."}},
  };
  for (const Case& c : cases) {
    // A fresh access object per case, so a reply cannot carry over to the next case.
    ScriptedAccess access;
    access.answerStatus = c.status;
    access.reply = c.reply;
    auto e = env();
    e.microphone = &access;
    out.str("");
    EXPECT_EQ(Diagnostics::ensureMicrophoneAccess(e), c.granted) << int(c.status) << " " << int(c.reply);
    EXPECT_EQ(lines(), c.printed);
  }
}

class MicrophoneConcurrency : public DiagnosticsFixture {};

// The answer arrives on another thread and wakes the main queue, which waits on the real clock.
TEST_F(MicrophoneConcurrency, AnAnswerFromAnotherThreadEndsTheWait) {
  ScriptedAccess access;
  access.reply = ScriptedAccess::Reply::lateFromThread;
  auto e = env();
  e.microphone = &access;
  // A pumped main queue on the real clock, so the wait really blocks until the answer thread wakes
  // it.
  e.mainQueue = platform::DispatchQueue::createPumped("real-main");
  EXPECT_TRUE(Diagnostics::ensureMicrophoneAccess(e));
  // A granted late answer prints nothing.
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace vorlane::testing_cli
