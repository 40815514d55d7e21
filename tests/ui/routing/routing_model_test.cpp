// The routing window's model: its cadence on the manual clock (and once on the system
// clock), publishing only on change, the engine menu and label, adding chains, which
// edits rebuild plug-ins, the row look-ups, and edits reaching the supervisor.

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "../routing_fixture.h"

namespace vorlane::ui::testing {
namespace {

using Fixture = RoutingFixture;

// ---- cadence ----

class RoutingModelCadence : public Fixture {};

TEST_F(RoutingModelCadence, SlowRefreshAtStartThenAfterTwentyRefreshes) {
  addDevice("dev", "Console", 2, 4);
  // runModel starts the model, and start has already run the slow refresh and one tick. That is
  // why the countdown is at most kSlowRefreshEvery − 1.
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  // Start ran the slow refresh and one tick.
  ASSERT_FALSE(m.devices().empty());
  ASSERT_LE(m.slowCountdown(), RoutingModel::kSlowRefreshEvery - 1);
  int steps = 0;
  while (m.slowCountdown() > 1 && steps++ < 40) advance(50ms);
  ASSERT_EQ(m.slowCountdown(), 1);
  // The tick after the countdown reaches 1 runs the slow refresh and resets the countdown to
  // kSlowRefreshEvery.
  advance(50ms);
  EXPECT_EQ(m.slowCountdown(), RoutingModel::kSlowRefreshEvery);
  advance(50ms);
  EXPECT_EQ(m.slowCountdown(), RoutingModel::kSlowRefreshEvery - 1);
}

TEST_F(RoutingModelCadence, StartingTwiceKeepsOneTimerAndStopDropsIt) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  // Calling start a second time must not add a timer, so the count taken here serves as the
  // baseline.
  const size_t timers = mainQueue->pendingTimers();
  m.start();
  EXPECT_EQ(mainQueue->pendingTimers(), timers);
  const int before = m.slowCountdown();
  m.stop();
  EXPECT_FALSE(m.isStarted());
  // Stopping removes exactly one pending timer, the model's own.
  EXPECT_EQ(mainQueue->pendingTimers(), timers - 1);
  advance(500ms);
  EXPECT_EQ(m.slowCountdown(), before) << "a stopped model never refreshes on its own";
}

TEST_F(RoutingModelCadence, PublishesOnlyWhatChanged) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  // The first second lets the start-up publications pass before the counters are connected.
  advance(1s);
  int changes = 0, snapshots = 0, devices = 0;
  QObject::connect(&m, &RoutingModel::changed, [&] { ++changes; });
  QObject::connect(&m, &RoutingModel::snapshotChanged, [&] { ++snapshots; });
  QObject::connect(&m, &RoutingModel::devicesChanged, [&] { ++devices; });
  advance(2s);  // 40 refreshes, two slow ones, nothing new
  EXPECT_EQ(changes, 0);

  // The supervisor's meter rate is the one thing that changes. It should reach the snapshot alone,
  // with no device publication.
  supervisor->setMeterHz(45);
  // The 300 ms covers several ticks, but only the first one sees a difference, so each counter
  // moves once.
  advance(300ms);
  EXPECT_EQ(snapshots, 1);
  EXPECT_EQ(devices, 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m.snapshot().config.meterHz, 45);
}

TEST_F(RoutingModelCadence, NewMidiSourceShowsUpWithoutWaitingForTheSlowRefresh) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  const int countdown = m.slowCountdown();
  midi.addSource({"Sim Pads 9", 4242});
  midi.flush();
  // Settling repeats at most 20 times until the source list fills, so a source that never arrives
  // fails the expectation instead of looping.
  for (int i = 0; i < 20 && m.midiSources().empty(); ++i) settle();
  bool found = false;
  for (const auto& s : m.midiSources()) found |= s.name == "Sim Pads 9";
  EXPECT_TRUE(found);
  // A countdown back at its full value shows that the slow refresh ran as soon as the setup
  // changed, not at its usual time.
  EXPECT_EQ(m.slowCountdown(), RoutingModel::kSlowRefreshEvery) << "the setup change ran the slow refresh";
  EXPECT_NE(countdown, 0);
}

TEST_F(RoutingModelCadence, ReadoutLineOncePerSecond) {
  // The model has no supervisor, so the readout counts only ticks and the two render counters.
  makeModel(nullptr).start();
  rowRenderCount = 0;
  meterDrawCount = 0;
  int lines = 0;
  QObject::connect(&model->perfStore(), &PerfStore::textChanged, [&] { ++lines; });
  // The first one-second window holds start's tick plus twenty timer ticks, which is why it reads
  // 21 fps.
  advance(1s);  // the first window holds the start's tick and twenty more
  EXPECT_EQ(model->perfStore().text().toStdString(), "21 fps · 0.0 ms · pub 0.0 ms · 0 rows/s · 0 meter/s");
  // The model reads and clears these counters, so setting them before the next second shows up as
  // per-second rates.
  rowRenderCount = 40;
  meterDrawCount = 160;
  // The window closes only when a full second has passed, so 950 ms adds no line and the next 50
  // ms does.
  advance(950ms);
  EXPECT_EQ(lines, 1) << "nothing between the seconds";
  advance(50ms);
  EXPECT_EQ(model->perfStore().text().toStdString(), "20 fps · 0.0 ms · pub 0.0 ms · 40 rows/s · 160 meter/s");
  // Both counters are reset to zero once the line is written.
  EXPECT_EQ(rowRenderCount, 0);
  EXPECT_EQ(meterDrawCount, 0);
}

// The timer on a real clock: a threaded-queue timer that only fired under the manual
// clock would show nothing here.
TEST(RoutingModelSystemClock, RefreshesAboutTwentyTimesASecond) {
  testApp();
  auto queue = platform::DispatchQueue::createPumped("routing-real-clock");
  RoutingModel::Environment env;
  env.mainQueue = queue;
  // The pop-up hook is a no-op, so no menu can open while the real queue runs.
  env.popUp = [](QMenu&) {};
  RoutingModel m(nullptr, env);
  m.start();
  // The queue pumps on the system clock until the first readout line appears, or gives up after
  // five seconds.
  queue->runUntil([&] { return !m.perfStore().text().isEmpty(); },
                  queue->clock().now() + std::chrono::seconds(5));
  m.stop();
  const QString text = m.perfStore().text();
  const auto match = QRegularExpression("^(\\d+) fps · ").match(text);
  ASSERT_TRUE(match.hasMatch()) << text.toStdString();
  // A broad range around 20 fps leaves room for scheduling jitter on a real clock.
  EXPECT_GE(match.captured(1).toInt(), 8) << text.toStdString();
  EXPECT_LE(match.captured(1).toInt(), 30) << text.toStdString();
}

// ---- engine label and menu ----

class RoutingModelEngine : public Fixture {
 protected:
  // The snapshot is set directly on a model without a supervisor, so no refresh runs to overwrite
  // it. Frames of nullopt stand for the device default.
  RoutingModel& withDevices(std::optional<uint32_t> frames, std::map<std::string, SupervisorDeviceState> devices,
                            int64_t meterHz = 30) {
    auto& m = makeModel(nullptr);
    RoutingModel::Snapshot s;
    s.config.bufferFrames = frames;
    s.config.meterHz = meterHz;
    s.devices = std::move(devices);
    m.setSnapshot(s);
    return m;
  }
  QStringList menu() {
    // The menu is flattened into lines: submenu entries start with "Title > ", separators appear
    // as "-", and a chosen entry is marked with "●".
    const auto menu = PlainMenu::build(model->engineMenuItems());
    return lines(*menu);
  }
};

TEST_F(RoutingModelEngine, LabelShowsFramesAndWarnings) {
  struct Case {
    std::optional<uint32_t> frames;
    uint64_t dropouts, overloads;
    const char* label;
  };
  // The label shows the frame count, or "auto" without one, and adds " · " with dropouts plus
  // overloads when that sum is nonzero; for example 2 + 1 gives "256 · 3".
  for (const Case& c : {Case{std::nullopt, 0, 0, "auto"}, Case{128u, 1, 0, "128 · 1"}, Case{256u, 2, 1, "256 · 3"},
                        Case{128u, 0, 0, "128"}}) {
    auto& m = withDevices(c.frames, {{"a", deviceState("A", 48000, 128, c.dropouts, c.overloads)}});
    EXPECT_EQ(m.engineLabel().toStdString(), c.label);
  }
}

TEST_F(RoutingModelEngine, MenuMarksTheChoiceAndListsDevicesByName) {
  withDevices(128u, {{"k1", deviceState("Console", 48000, 128, 2, 0)}, {"k2", deviceState("Booth", 48000, 64, 0, 1)},
                     {"k3", deviceState("Aux", 48000, 256)}});
  // Each buffer item's milliseconds are frames ÷ rate × 1000; at 48000 Hz, 128 frames gives 2.67,
  // shown as 2.7. Devices are listed by name, not by key, and each one shows its own frames and
  // warnings.
  const QStringList expected = {
      "Buffer size",
      "Buffer size >    64 frames — 1.3 ms",
      "Buffer size > ● 128 frames — 2.7 ms",
      "Buffer size >    256 frames — 5.3 ms",
      "Buffer size >    512 frames — 10.7 ms",
      "Buffer size >    1024 frames — 21.3 ms",
      "Buffer size > -",
      "Buffer size >    Device default",
      "Meter smoothness",
      "Meter smoothness >    20 fps — engine rate, no interpolation",
      "Meter smoothness > ● 30 fps",
      "Meter smoothness >    45 fps",
      "Meter smoothness >    60 fps",
      "Meter smoothness >    75 fps",
      "-",
      "Aux — 256 frames · no warnings",
      "Booth — 64 frames · 1 overload, 0 dropouts",
      "Console — 128 frames · 0 overloads, 2 dropouts",
      "-",
      "Clear warnings",
  };
  EXPECT_EQ(menu(), expected);
}

TEST_F(RoutingModelEngine, MenuWithoutDevicesOrWarnings) {
  // With no device there is no rate, so the buffer items fall back to 48000 Hz. The last line
  // replaces the device list, and there is no "Clear warnings" item.
  withDevices(std::nullopt, {}, 75);
  const QStringList got = menu();
  EXPECT_TRUE(got.contains("Buffer size > ● Device default"));
  EXPECT_TRUE(got.contains("Buffer size >    64 frames — 1.3 ms")) << "48000 Hz without a device";
  EXPECT_TRUE(got.contains("Meter smoothness > ● 75 fps"));
  EXPECT_EQ(got.back(), "No devices running");
  EXPECT_FALSE(got.contains("Clear warnings"));
}

TEST_F(RoutingModelEngine, RateComesFromADevice) {
  withDevices(64u, {{"k", deviceState("Desk", 44100, 64)}});
  // At 44100 Hz, 64 frames come to 1.45 ms, shown as 1.5.
  EXPECT_TRUE(menu().contains("Buffer size > ● 64 frames — 1.5 ms"));
}

TEST_F(RoutingModelEngine, RateComesFromTheFirstDeviceThatHasOne) {
  // A missing device publishes a rate of 0; when its key sorts first it must not give
  // the buffer items an infinite length.
  struct Case {
    std::map<std::string, SupervisorDeviceState> devices;
    const char* item;
  };
  // In the first case the rate is taken from "b", because "a-missing" has a rate of 0. In the
  // second case no device has a rate, so the buffer items use the 48000 Hz fallback.
  const std::vector<Case> cases{
      {{{"a-missing", deviceState("Gone", 0, 0)}, {"b", deviceState("Desk", 44100, 64)}},
       "Buffer size > ● 64 frames — 1.5 ms"},
      {{{"a-missing", deviceState("Gone", 0, 0)}, {"b-missing", deviceState("Gone too", 0, 0)}},
       "Buffer size > ● 64 frames — 1.3 ms"},
  };
  for (const auto& c : cases) {
    withDevices(64u, c.devices);
    const QStringList got = menu();
    EXPECT_TRUE(got.contains(c.item)) << got.join("\n").toStdString();
    EXPECT_FALSE(got.join("\n").contains("inf")) << got.join("\n").toStdString();
  }
}

TEST_F(RoutingModelEngine, MenuChoicesReachTheSupervisor) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  // The fixture's pop-up hook keeps the menu as shownMenu instead of showing it, so choose can
  // walk its titles.
  m.showEngineMenu();
  ASSERT_NE(shownMenu, nullptr);
  ASSERT_TRUE(choose(*shownMenu, {"Buffer size", "   256 frames — 5.3 ms"}));
  advance(300ms);
  EXPECT_EQ(m.snapshot().config.bufferFrames, std::optional<uint32_t>(256));
  m.showEngineMenu();
  ASSERT_TRUE(choose(*shownMenu, {"Meter smoothness", "   60 fps"}));
  advance(300ms);
  EXPECT_EQ(m.snapshot().config.meterHz, 60);
  // The meter rate also reaches the saved configuration, not only the snapshot.
  EXPECT_EQ(Config::load().meterHz, 60) << "saved";
}

TEST_F(RoutingModelEngine, NoMenuWithoutASupervisor) {
  // This model was built without a supervisor, so showing the engine menu does nothing.
  withDevices(128u, {});
  model->showEngineMenu();
  EXPECT_EQ(shownMenu, nullptr);
}

// ---- adding chains ----

class RoutingModelAdd : public Fixture {};

TEST_F(RoutingModelAdd, NewChainsTakeTheLastChainsDeviceAndItsFirstFreeOutput) {
  auto& m = makeModel(nullptr);
  // With no chains, each call returns "Chain 1" with no device. newChain builds a chain and does
  // not add it, so its number does not grow from call to call.
  EXPECT_EQ(m.newChain(false).name, "Chain 1");
  EXPECT_TRUE(m.newChain(false).deviceUID.empty());
  EXPECT_TRUE(m.newChain(false).outputChannels.empty());

  RoutingModel::Snapshot s;
  s.config.chains = {audioChain("A", "dev1", {1}, {1}), audioChain("B", "dev2", {1}, {1, 2})};
  s.config.chains[1].deviceName = "Booth";
  m.setSnapshot(s);
  // The number is the chain count plus one. A MIDI chain is named "Pad", and the device is copied
  // from the last chain, "B", including its name.
  const Chain stopped = m.newChain(true);
  EXPECT_EQ(stopped.name, "Pad 3");
  EXPECT_TRUE(stopped.source.isMIDI());
  EXPECT_TRUE(stopped.source.midiSources().empty());
  EXPECT_EQ(stopped.deviceUID, "dev2");
  EXPECT_EQ(stopped.deviceName, "Booth");
  EXPECT_TRUE(stopped.outputChannels.empty()) << "its device is not running";

  s.devices["dev2"] = deviceState("Booth", 48000, 128, 0, 0, 2, 4);
  m.setSnapshot(s);
  const Chain running = m.newChain(false);
  EXPECT_EQ(running.name, "Chain 3");
  EXPECT_FALSE(running.source.isMIDI());
  EXPECT_TRUE(running.source.channels().empty());
  // Chain B uses outputs 1 and 2 on dev2, which has four outputs, so 3 is the lowest free one.
  // Chain A sits on another device and does not count.
  EXPECT_EQ(running.outputChannels, std::vector<ChannelNumber>{3});
  EXPECT_FALSE(running.plugin);
  EXPECT_EQ(running.gainDb, 0);
  EXPECT_TRUE(running.inputDeviceUID.empty());
  // Each call gives a new id.
  EXPECT_NE(running.id, m.newChain(false).id);
}

TEST_F(RoutingModelAdd, AfterASplitChainTheFreeOutputIsCountedOnTheOutputDeviceAlone) {
  auto& m = makeModel(nullptr);
  RoutingModel::Snapshot s;
  Chain pad = audioChain("Pad", "out", {}, {1});
  pad.source = ChainSource::midi({"Keys"});
  Chain split = audioChain("Vox", "out", {1}, {3});
  split.inputDeviceUID = "in";
  split.inputDeviceName = "Stage box";
  s.config.chains = {pad, split};
  s.devices["out"] = deviceState("Booth", 48000, 128, 0, 0, 0, 4);
  s.devices[split.deviceKey()] = deviceState("Booth", 48000, 128, 0, 0, 8, 12);
  m.setSnapshot(s);

  // The free output is counted on the output device. It takes in both the pad's output on the
  // device's own key and the split chain's output under its pair key.
  const Chain added = m.newChain(true);
  EXPECT_EQ(added.deviceKey(), "out");
  // Output 1 is the pad's on the device's own key, 3 the split chain's in its pair.
  EXPECT_EQ(added.outputChannels, std::vector<ChannelNumber>{2});
  EXPECT_EQ(m.newChain(false).outputChannels, std::vector<ChannelNumber>{2});

  // The output device runs only inside the split chain's pair, and no list of the
  // supervisor's output devices gives its count: no output to offer.
  s.config.chains = {split};
  s.devices.erase("out");
  m.setSnapshot(s);
  // With the snapshot only and no supervisor device list to give a count, no output can be
  // offered.
  EXPECT_TRUE(m.newChain(true).outputChannels.empty());
}

// The output device runs only inside a split chain's pair: the new chain still gets
// the lowest output of that device that no chain sending to it uses, counted with the
// device's own outputs; 1 once every one is taken.
TEST_F(RoutingModelAdd, AfterASplitChainAloneTheOutputDeviceGivesItsFirstFreeOutput) {
  addDevice("mic", "Mic Box", 8, 0);
  // The output device has 3 outputs. The split chain holds 1 and 3, and the disabled chain holds
  // 2, which does not count.
  addDevice("out", "Booth", 0, 3);
  Chain split = audioChain("Vox", "out", {1}, {1, 3});
  split.inputDeviceUID = "mic";
  split.inputDeviceName = "Mic Box";
  Chain off = audioChain("Off", "out", {}, {2});
  off.source = ChainSource::midi({"Keys"});
  off.enabled = false;
  auto& m = runModel(config({off, split}));
  ASSERT_TRUE(m.deviceState(split)) << "the pair runs";
  ASSERT_FALSE(m.snapshot().devices.contains("out")) << "the output device has no engine of its own";

  const Chain added = m.newChain(true);
  EXPECT_EQ(added.deviceKey(), "out");
  EXPECT_EQ(added.outputChannels, std::vector<ChannelNumber>{2}) << "the disabled chain's output is free";

  // The added chain goes through the supervisor, and after 300 ms the snapshot holds three chains.
  m.addChain(false);
  advance(300ms);
  ASSERT_EQ(m.snapshot().config.chains.size(), 3u);
  EXPECT_EQ(m.snapshot().config.chains[2].outputChannels, std::vector<ChannelNumber>{2});
  // Outputs 1 and 3 in the pair and 2 on the device's own key: every one is taken.
  EXPECT_EQ(m.newChain(false).outputChannels, std::vector<ChannelNumber>{1});
}

TEST_F(RoutingModelAdd, AddedChainReachesTheSupervisorAfterTheRebuildNotice) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  advance(300ms);  // the first full publication
  ASSERT_EQ(m.snapshot().config.chains.size(), 1u);
  // Adding a chain sends one rebuild notice before the supervisor gets the new configuration.
  m.addChain(true);
  advance(300ms);
  EXPECT_EQ(rebuildNotices, 1);
  ASSERT_EQ(m.snapshot().config.chains.size(), 2u);
  // The name uses the count of the existing chains plus one, and output 2 is the lowest one that
  // "Vox" does not use on dev.
  EXPECT_EQ(m.snapshot().config.chains[1].name, "Pad 2");
  EXPECT_EQ(m.snapshot().config.chains[1].outputChannels, std::vector<ChannelNumber>{2});
  // The added chain is saved to the configuration as well.
  EXPECT_EQ(Config::load().chains.size(), 2u);
}

// ---- edits ----

class RoutingModelEdits : public Fixture {};

// needsRebuild compares an edit with the stored chain that has the same id. Names, gain, plug-in
// parameters and a device name without a new device don't need a rebuild; routing, enabling, the
// source and the plug-in do, as does an id the snapshot doesn't know.
TEST_F(RoutingModelEdits, WhichEditsRebuildPlugins) {
  auto& m = makeModel(nullptr);
  Chain stored = audioChain("Vox", "dev", {1, 2}, {1}, "Sim Tune (m)");
  stored.deviceName = "Console";
  RoutingModel::Snapshot s;
  s.config.chains = {stored};
  m.setSnapshot(s);
  struct Case {
    const char* edit;
    std::function<void(Chain&)> change;
    bool rebuilds;
  };
  const std::vector<Case> cases = {
      {"name", [](Chain& c) { c.name = "Lead"; }, false},
      {"gain", [](Chain& c) { c.gainDb = -3; }, false},
      {"parameter", [](Chain& c) { c.pluginParameters["Range"] = 2; }, false},
      {"unused device name", [](Chain& c) { c.deviceName = "Desk"; }, false},
      {"enabled", [](Chain& c) { c.enabled = false; }, true},
      {"device", [](Chain& c) { c.deviceUID = "other"; }, true},
      {"separate input device", [](Chain& c) { c.inputDeviceUID = "mic"; }, true},
      {"input channels", [](Chain& c) { c.source = ChainSource::audioInputs({1}); }, true},
      {"source kind", [](Chain& c) { c.source = ChainSource::midi(); }, true},
      {"plug-in", [](Chain& c) { c.plugin = "Sim Tune (s)"; }, true},
      {"plug-in removed", [](Chain& c) { c.plugin.reset(); }, true},
      {"outputs", [](Chain& c) { c.outputChannels = {1, 2}; }, true},
      {"unknown chain", [](Chain& c) { c.id = newUUIDString(); }, true},
  };
  for (const auto& c : cases) {
    Chain edited = stored;
    c.change(edited);
    EXPECT_EQ(m.needsRebuild(edited), c.rebuilds) << c.edit;
  }
  Chain midiStored = stored;
  midiStored.source = ChainSource::midi({"Sim Keys"});
  s.config.chains = {midiStored};
  m.setSnapshot(s);
  Chain otherSources = midiStored;
  otherSources.source = ChainSource::midi({"Sim Pads"});
  // For a MIDI source, a change in the list of sources counts as a rebuild too.
  EXPECT_TRUE(m.needsRebuild(otherSources));
}

TEST_F(RoutingModelEdits, AppliedEditsReachTheSupervisorAndCloseEditorsOnlyForRebuilds) {
  addDevice("dev", "Console", 2, 4);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  Chain edited = m.snapshot().config.chains[0];
  edited.gainDb = -6;
  edited.name = "Lead";
  // Changing only the gain and the name must reach the supervisor without a rebuild notice.
  m.apply(edited);
  advance(300ms);
  EXPECT_EQ(rebuildNotices, 0);
  EXPECT_EQ(m.snapshot().config.chains[0].gainDb, -6);
  EXPECT_EQ(m.snapshot().config.chains[0].name, "Lead");

  edited = m.snapshot().config.chains[0];
  edited.outputChannels = {2};
  // Changing the outputs is a rebuild edit, so it brings one notice.
  m.apply(edited);
  advance(300ms);
  EXPECT_EQ(rebuildNotices, 1);
  EXPECT_EQ(m.snapshot().config.chains[0].outputChannels, std::vector<ChannelNumber>{2});
}

TEST_F(RoutingModelEdits, WithoutASupervisorEditsAreDroppedAfterTheNotice) {
  auto& m = makeModel(nullptr);
  m.apply(audioChain("New", "dev", {1}, {1}));
  m.addChain(false);
  // Each edit still sends its notice, but with no supervisor the snapshot never receives the
  // chains.
  EXPECT_EQ(rebuildNotices, 2);
  m.start();
  advance(200ms);
  EXPECT_TRUE(m.snapshot().config.chains.empty());
}

// ---- row look-ups ----

TEST(RoutingModelLookups, VocalRangeRoundsHalfAwayFromZero) {
  RoutingModel m(nullptr);
  struct Case {
    std::optional<float> value;
    std::optional<int> range;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The Range parameter is rounded half away from zero: 2.5 gives 3 and −0.4 gives 0. −0.5 rounds
  // to −1 and 9 stays 9, and both are rejected, like NaN, infinity, 3e9 and a missing parameter.
  for (const Case& c : {Case{2.5f, 3}, Case{2.4f, 2}, Case{9.0f, std::nullopt}, Case{-0.4f, 0},
                        Case{-0.5f, std::nullopt}, Case{6.49f, 6}, Case{nan, std::nullopt}, Case{inf, std::nullopt},
                        Case{3e9f, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    Chain chain;
    if (c.value) chain.pluginParameters["Range"] = *c.value;
    const auto got = m.vocalRange(chain);
    // rawValue turns both sides into optional ints so they can be compared. −99 marks the case
    // with no value in the failure message.
    EXPECT_EQ(got ? std::optional(got->rawValue()) : std::nullopt, c.range) << (c.value ? *c.value : -99);
  }
}

TEST(RoutingModelLookups, SourceDeviceName) {
  struct Case {
    std::string uid, name, inputUID, inputName;
    bool midi;
    const char* shown;
  };
  // The separate input device's name is shown only for an audio source whose input UID is set and
  // differs from the output UID. A MIDI source shows the output device, and a chain with no device
  // shows "—".
  for (const Case& c : {Case{"out", "Console", "", "", false, "Console"},
                        Case{"out", "Console", "mic", "Mic Box", false, "Mic Box"},
                        Case{"out", "Console", "out", "Same", false, "Console"},
                        Case{"out", "Console", "mic", "Mic Box", true, "Console"},
                        Case{"", "", "", "", false, "—"}}) {
    Chain chain;
    chain.deviceUID = c.uid;
    chain.deviceName = c.name;
    chain.inputDeviceUID = c.inputUID;
    chain.inputDeviceName = c.inputName;
    if (c.midi) chain.source = ChainSource::midi();
    EXPECT_EQ(sourceDeviceName(chain), c.shown);
  }
}

class RoutingModelRows : public Fixture {};

TEST_F(RoutingModelRows, InputChannelsOfTheSplitInputOrTheChainsDevice) {
  addDevice("dev", "Console", 2, 4);
  addDevice("mic", "Mic Box", 8, 0);
  auto& m = runModel(config({audioChain("Vox", "dev", {1}, {1})}));
  Chain plain = m.snapshot().config.chains[0];
  ASSERT_TRUE(m.deviceState(plain));
  // Without a split input, the count comes from the chain's own device, which has 2 inputs.
  EXPECT_EQ(m.inputChannelCount(plain), 2);
  Chain split = plain;
  split.inputDeviceUID = "mic";
  // A split input's count comes from that input device, here 8. An input device the model doesn't
  // know gives 0.
  EXPECT_EQ(m.inputChannelCount(split), 8);
  split.inputDeviceUID = "gone";
  EXPECT_EQ(m.inputChannelCount(split), 0);
  Chain elsewhere = plain;
  elsewhere.deviceUID = "nowhere";
  EXPECT_FALSE(m.deviceState(elsewhere));
  EXPECT_EQ(m.inputChannelCount(elsewhere), 0);
}

TEST_F(RoutingModelRows, OpenEditorRunsTheHandler) {
  auto& m = makeModel(nullptr);
  // The chain is handed to the environment's editor handler, which the fixture records in
  // openedEditors.
  m.openEditor(audioChain("Vox", "dev", {1}, {1}));
  ASSERT_EQ(openedEditors.size(), 1u);
  EXPECT_EQ(openedEditors[0].name, "Vox");
}

}  // namespace
}  // namespace vorlane::ui::testing
