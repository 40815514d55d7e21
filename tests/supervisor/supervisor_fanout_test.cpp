/*
 * Checks that key, scale, correction, MIDI panic and sound (preset) requests reach every running
 * plug-in instance across two simulated devices, and reads the outcome back through the published
 * state and the log. The fixture builds chains on devices A and B, two of which load the tuning
 * plug-in. Its helpers hold the supervisor's queue behind a promise so that requests pile up, and
 * run blocking calls on their own thread while the manual clock moves. Most checks count log lines
 * of the form "what → N instance(s): names". The last suite feeds control characters through each
 * client text and requires every log line to stay free of them.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/plugins/plugin_host.h"
#include "audio/sounds/preset_store.h"
#include "platform/sim/au/au_sim_unit.h"
#include "supervisor_fixture.h"
#include "support/wait_until.h"

namespace vorlane::testing_supervisor {
namespace {

class SupervisorFanOutTest : public SupervisorFixture {
 protected:
  // Lead and Backing load the tuning plug-in on channel 1 of A and B, while WireA and WireB carry
  // channel 2 with no plug-in, so two instances can take a key.
  Chain lead = chain("Lead", "A", {1}, {1}, "Sim Tune (m)");
  Chain wireA = chain("WireA", "A", {2}, {2});
  Chain backing = chain("Backing", "B", {1}, {1}, "Sim Tune (m)");
  Chain wireB = chain("WireB", "B", {2}, {2});

  // Both devices exist before start, so all four chains can come up in the same run.
  void runTwoDevices() {
    addDevice("A", "Desk", 2, 2);
    addDevice("B", "Booth", 2, 2);
    run(config({lead, wireA, backing, wireB}));
  }
  // Moves the clock 300 ms in 50 ms steps, rendering and settling at each step, before reading the
  // published key chains; an entry is nullopt where no key is shown.
  std::vector<std::optional<std::string>> shownKeys() {
    advance(300ms);
    std::vector<std::optional<std::string>> keys;
    for (const auto& k : supervisor->published().keyChains) keys.push_back(k.current);
    return keys;
  }
  // Null when the chain has no live host or its unit is not a simulated one; the cast gives access
  // to what the sim unit received.
  std::shared_ptr<sim::SimUnit> unitOf(const Chain& c) {
    const auto live = supervisor->host(c.id);
    return live ? std::dynamic_pointer_cast<sim::SimUnit>(live->unit) : nullptr;
  }
  // Holds the supervisor's queue until the returned promise is kept.
  std::shared_ptr<std::promise<void>> blockQueue() {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto in = entered->get_future();
    // The job captures shared promise and future copies so they outlive this call; it signals
    // entry, then blocks until the caller keeps the returned promise.
    supervisor->enqueue([entered, released](DeviceSupervisor&) {
      entered->set_value();
      released.wait();
    });
    // Waiting for entry guarantees that later requests queue behind the block instead of running
    // first.
    WAIT_UNTIL(::vorlane::testing::isReady(in));
    // The caller must keep the promise; until then any queue()->sync, including the one in
    // TearDown's settle, blocks.
    return release;
  }
  // Runs `call` on a thread of its own and returns once that thread waits on the
  // clock, so that time moved from then on counts towards its wait.
  template <typename Call>
  auto startWaiting(Call call) {
    std::promise<std::thread::id> started;
    auto thread = started.get_future();
    // launch::async forces a new thread; it reports its own id before running the call.
    auto result = std::async(std::launch::async, [started = std::move(started), call]() mutable {
      started.set_value(std::this_thread::get_id());
      return call();
    });
    // thread.get() blocks until the id is set, so the awaited waiter is that async thread.
    clock.awaitWaiter(thread.get());
    // Callers must keep the future: a std::async future blocks in its destructor until the call
    // ends.
    return result;
  }
};

TEST_F(SupervisorFanOutTest, AKeyReachesEveryKeyCapableInstanceAndIsReadBack) {
  runTwoDevices();
  supervisor->setKey("Bb");
  settle();
  const auto keys = shownKeys();
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(keys[0].has_value());
  // Both instances read back the same text for Bb.
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_TRUE(logs.contains("key Bb → 2 instance(s): Lead: " + *keys[0] + ", Backing: " + *keys[1]));

  // An unreadable key reaches no instance and leaves the shown keys unchanged.
  supervisor->setKey("not a key");
  settle();
  EXPECT_TRUE(logs.contains("key not a key → 0 instance(s): "));
  EXPECT_EQ(shownKeys(), keys);

  // A client's key of 1 MB is logged by its start, on one line of a few hundred bytes.
  supervisor->setKey(std::string(1024 * 1024, 'x'));
  settle();
  // Expected: exactly kMaxTextBytes x's then "…", so the cut falls on the client text.
  EXPECT_TRUE(logs.contains("key " + std::string(Logger::kMaxTextBytes, 'x') + "… → 0 instance(s): "));
  EXPECT_EQ(shownKeys(), keys);
}

TEST_F(SupervisorFanOutTest, QueuedKeyAndScaleRequestsAreOvertakenByNewerOnesOfTheirKind) {
  runTwoDevices();
  // Held, so all seven requests are queued before any runs.
  const auto release = blockQueue();
  supervisor->setKey("C");
  supervisor->setScale("Minor");
  supervisor->setKey("D");
  supervisor->setCorrection(false);
  supervisor->setKey("E");
  supervisor->setScale("Chromatic");
  supervisor->setCorrection(true);
  release->set_value();
  settle();

  // Only the newest of each kind runs: E overtakes C and D, Chromatic overtakes Minor.
  EXPECT_EQ(countContaining("key C →"), 0u);
  EXPECT_EQ(countContaining("key D →"), 0u);
  EXPECT_EQ(countContaining("key E → 2 instance(s)"), 1u);
  EXPECT_EQ(countContaining("scale Minor →"), 0u);
  EXPECT_EQ(countContaining("scale Chromatic → 2 instance(s)"), 1u);
  // Correction requests do not overtake each other: off and on each run once.
  EXPECT_EQ(count("correction off → 2 instance(s): Lead, Backing"), 1u);
  EXPECT_EQ(count("correction on → 2 instance(s): Lead, Backing"), 1u);
}

// A request steps aside only for a newer one that some instance can read; one that no
// instance reads must not cancel the request before it.
TEST_F(SupervisorFanOutTest, AQueuedRequestStepsAsideOnlyForANewerOneThatAnInstanceCanRead) {
  runTwoDevices();
  struct Case {
    std::vector<std::pair<bool, std::string>> requests;  // (is a key, text), in order
    std::vector<std::string> ran;                        // the log lines' heads, in order
  };
  // Case 1: both keys run, since "not a key" is readable by none. Case 2: D overtakes both. Case
  // 3: D overtakes Em, and H, read by no instance, still runs after D without cancelling it. The
  // scale cases mirror these.
  const Case cases[] = {
      {{{true, "Bb"}, {true, "not a key"}}, {"key Bb → 2 instance(s)", "key not a key → 0 instance(s)"}},
      {{{true, "Bb"}, {true, "not a key"}, {true, "D"}}, {"key D → 2 instance(s)"}},
      {{{true, "Em"}, {true, "D"}, {true, "H"}}, {"key D → 2 instance(s)", "key H → 0 instance(s)"}},
      {{{false, "Minor"}, {false, "Nonesuch"}}, {"scale Minor → 2 instance(s)", "scale Nonesuch → 0 instance(s)"}},
      {{{false, "dorian"}, {false, "Nonesuch"}, {false, "CHROMATIC"}}, {"scale CHROMATIC → 2 instance(s)"}},
  };
  for (const Case& c : cases) {
    const auto release = blockQueue();
    for (const auto& [isKey, text] : c.requests) isKey ? supervisor->setKey(text) : supervisor->setScale(text);
    // Cleared after queuing and before release, so only this case's lines remain.
    logs.clear();
    release->set_value();
    settle();
    std::vector<std::string> ran;
    for (const auto& line : logs.texts())
      if (line.starts_with("key ") || line.starts_with("scale ")) ran.push_back(line.substr(0, line.find(':')));
    // The first request's text names the failing case.
    EXPECT_EQ(ran, c.ran) << c.requests.front().second;
  }
  // The last readable requests, D from case 3 and CHROMATIC from case 5, show on both instances as
  // "D Chromatic".
  EXPECT_EQ(shownKeys(), (std::vector<std::optional<std::string>>(2, "D Chromatic")));
}

// A key that is no key at all does not replace the one kept for instances that load
// later, also while none runs.
TEST_F(SupervisorFanOutTest, AnUnreadableKeyDoesNotReplaceTheOneKeptForLaterInstances) {
  // Lead's device A is not added yet, so no instance runs.
  run(config({lead}));
  supervisor->setKey("Bb");
  settle();
  supervisor->setKey("not a key");
  settle();
  // Both requests reach no instance, yet only Bb is kept.
  EXPECT_EQ(countContaining("→ 0 instance(s)"), 2u) << "no instance runs yet";

  addDevice("A", "Desk", 2, 2);
  // Past kReconcileDelay the new device is picked up and Lead loads with the kept Bb, which it
  // reads back as "A# …".
  advance(DeviceSupervisor::kReconcileDelay + 100ms);
  EXPECT_EQ(countContaining("key Bb → 1 instance(s): Lead: A# "), 1u);
  // The unreadable key is not retried on the new instance.
  EXPECT_EQ(countContaining("could not read \"not a key\" as a key"), 0u);
  const auto keys = shownKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0] && keys[0]->starts_with("A# ")) << keys[0].value_or("none");
}

TEST_F(SupervisorFanOutTest, CorrectionWithoutSwitchesNotifiesOnce) {
  addDevice("A", "Desk", 2, 2);
  run(config({wireA}));
  // Baseline taken after start, which may itself have notified.
  const int calls = healthCalls;
  supervisor->setCorrection(false);
  settle();
  EXPECT_TRUE(logs.contains("correction off → 0 instance(s): "));
  // One notification, though wireA has no plug-in to take the change.
  EXPECT_EQ(healthCalls, calls + 1);
}

TEST_F(SupervisorFanOutTest, KeyScaleAndCorrectionSurviveARebuildUntilASoundIsRecalled) {
  runTwoDevices();
  const auto before = shownKeys();
  // Saved before any change, so recalling Verse later returns the state in before.
  ASSERT_GT(supervisor->savePreset("Verse", "Sim Tune (m)", false), 0);
  settle();

  supervisor->setKey("D");
  supervisor->setScale("Chromatic");
  supervisor->setCorrection(false);
  settle();
  const auto chosen = shownKeys();
  ASSERT_NE(chosen, before);

  // The rebuilt instances receive the kept key, scale and correction again, hence a second log
  // line of each below.
  supervisor->restartEngines();
  settle();
  EXPECT_EQ(shownKeys(), chosen);
  EXPECT_EQ(countContaining("key D → 2 instance(s)"), 2u);
  EXPECT_EQ(countContaining("scale Chromatic → 2 instance(s)"), 2u);
  EXPECT_EQ(count("correction off → 2 instance(s): Lead, Backing"), 2u);
  for (const auto& v : supervisor->published().vocals) EXPECT_EQ(v.correction, false);

  // The recalled sound decides from here on for the instances it reached.
  supervisor->recallPreset("Verse", "Sim Tune (m)");
  settle();
  EXPECT_TRUE(logs.contains("preset \"Verse\" → 2 instance(s) of Sim Tune (m): Lead, Backing"));
  // After the recall the kept values no longer apply to Lead and Backing: the rebuild leaves
  // Verse's state, and no third "key D" line appears.
  supervisor->restartEngines();
  settle();
  EXPECT_EQ(shownKeys(), before);
  EXPECT_EQ(countContaining("key D →"), 2u);
  for (const auto& v : supervisor->published().vocals) EXPECT_EQ(v.correction, true);
}

TEST_F(SupervisorFanOutTest, MidiPanicSends2096MessagesToEachInstrument) {
  // No inputs and six outputs; each pad takes a pair.
  addDevice("A", "Desk", 0, 6);
  const Chain pads[] = {chain("P1", "A", {}, {1, 2}, "Sim Pad"), chain("P2", "A", {}, {3, 4}, "Sim Pad"),
                        chain("P3", "A", {}, {5, 6}, "Sim Pad")};
  Config cfg = config({pads[0], pads[1], pads[2]});
  // A MIDI source instead of audio input makes these instruments, the targets of the panic.
  for (auto& c : cfg.chains) c.source = ChainSource::midi({"Keyboard"});
  run(cfg);
  supervisor->midiPanic();
  settle();
  // One log line per instrument.
  EXPECT_EQ(count("MIDI panic — all notes off, all channels"), 3u);
  for (const auto& c : pads) {
    const auto unit = unitOf(c);
    ASSERT_TRUE(unit);
    const auto got = unit->receivedMidi();
    ASSERT_EQ(got.size(), size_t(DeviceSupervisor::kPanicMessagesPerHost));
    // Index 0 is controller 64 on channel 1 (0xB0) and index 47 is controller 123 on channel 16
    // (0xBF), so messages 0 to 47 are controller messages, three per channel. From 48 on come
    // note-offs 0x80 to 0x8F for notes 0 to 127: 16 × 128 = 2048, and 48 + 2048 = 2096.
    EXPECT_EQ(got.front().bytes, (std::vector<uint8_t>{0xB0, 64, 0}));
    EXPECT_EQ(got[47].bytes, (std::vector<uint8_t>{0xBF, 123, 0}));
    EXPECT_EQ(got[48].bytes, (std::vector<uint8_t>{0x80, 0, 0}));
    EXPECT_EQ(got.back().bytes, (std::vector<uint8_t>{0x8F, 127, 0}));
  }
}

TEST_F(SupervisorFanOutTest, SoundsAreSavedRecalledAndDeletedAcrossInstances) {
  addDevice("A", "Desk", 2, 2);
  addDevice("B", "Booth", 2, 2);
  Chain third = chain("Third", "B", {2}, {2}, "Sim Tune (m)");
  run(config({lead, backing, third}));

  // The inner catch checks the exact message and rethrows, so EXPECT_THROW also sees the type; no
  // chain here loads Sim Gain.
  EXPECT_THROW(
      {
        try {
          supervisor->savePreset("Chorus", "Sim Gain", false);
        } catch (const PluginHost::StateError& e) {
          EXPECT_STREQ(e.what(), "no plugin loaded");
          throw;
        }
      },
      PluginHost::StateError);

  const int64_t bytes = supervisor->savePreset("Chorus Lift", "Sim Tune (m)", false);
  EXPECT_GT(bytes, 0);
  EXPECT_TRUE(std::filesystem::exists(PresetStore::url("Sim Tune (m)", "Chorus Lift")));
  settle();
  // Saving also makes this sound the plug-in's remembered preset in config.json, written once the
  // queue settles.
  EXPECT_EQ(Config::load().pluginPresets.at("Sim Tune (m)"), "Chorus Lift");
  advance(300ms);
  EXPECT_EQ(supervisor->activePreset("Sim Tune (m)"), "Chorus Lift");

  supervisor->recallPreset("Chorus Lift", "Sim Tune (m)");
  settle();
  // The recall reaches all three instances across both devices.
  EXPECT_TRUE(logs.contains("preset \"Chorus Lift\" → 3 instance(s) of Sim Tune (m): Lead, Backing, Third"));

  // Deleting another sound keeps the remembered one; deleting it forgets it.
  ASSERT_GT(supervisor->savePreset("Bridge", "Sim Tune (m)", false), 0);
  settle();
  supervisor->recallPreset("Chorus Lift", "Sim Tune (m)");
  // Deleting Bridge leaves Chorus Lift as the remembered sound.
  supervisor->deletePreset("Bridge", "Sim Tune (m)");
  settle();
  EXPECT_EQ(Config::load().pluginPresets.at("Sim Tune (m)"), "Chorus Lift");
  supervisor->deletePreset("Chorus Lift", "Sim Tune (m)");
  settle();
  EXPECT_FALSE(std::filesystem::exists(PresetStore::url("Sim Tune (m)", "Chorus Lift")));
  // Deleting the remembered sound removes the plug-in's entry altogether.
  EXPECT_FALSE(Config::load().pluginPresets.contains("Sim Tune (m)"));
}

TEST_F(SupervisorFanOutTest, ASoundNameWithoutLatinLettersOrDigitsIsRefused) {
  addDevice("A", "Desk", 2, 2);
  run(config({lead}));
  // None of these names has a Latin letter or digit.
  for (const std::string name : {"Привет", "合唱", "  --  "}) {
    EXPECT_THROW(supervisor->savePreset(name, "Sim Tune (m)", false), ControlSurface::SoundNameError) << name;
    EXPECT_THROW(supervisor->deletePreset(name, "Sim Tune (m)"), ControlSurface::SoundNameError) << name;
  }
  // No bare ".plist" file was written into the plug-in's preset folder.
  EXPECT_FALSE(std::filesystem::exists(PresetStore::url("Sim Tune (m)", "x").parent_path() / ".plist"));
  settle();
  EXPECT_TRUE(Config::load().pluginPresets.empty());
}

TEST_F(SupervisorFanOutTest, TheLiveHostLookUpGivesUpWhileTheQueueStaysBusy) {
  runTwoDevices();
  ASSERT_TRUE(supervisor->host(lead.id));
  // WireA has no plug-in, so it has no live host.
  EXPECT_FALSE(supervisor->host(wireA.id));
  EXPECT_FALSE(supervisor->host("no such chain"));

  const auto release = blockQueue();
  // Off the test thread, host() waits on the clock for the held queue.
  auto answer = startWaiting([&] { return supervisor->host(lead.id); });
  // Saving also needs the queue, so it must give up too.
  auto save = startWaiting([&] { return supervisor->savePreset("Late", "Sim Tune (m)", false); });
  // Time passes (the devices go on rendering) while the queue stays held.
  const auto wait = [&](auto& future) {
    // Up to 40 steps of 250 ms, 10 s of manual time, rendering a cycle on each running device per
    // step, until the call returns.
    for (int i = 0; i < 40 && future.wait_for(0s) != std::future_status::ready; ++i) {
      for (auto id : machine.deviceIDs())
        if (machine.isRunning(id)) machine.runCycles(id, 1);
      clock.advance(250ms);
    }
  };
  wait(answer);
  wait(save);
  // If either call is still not ready, releasing the queue lets both threads end, so the futures'
  // destructors do not block.
  if (!WAIT_UNTIL(::vorlane::testing::isReady(answer) && ::vorlane::testing::isReady(save))) {
    release->set_value();  // the calls then end, and the test with them
    return;
  }
  // host() gives up empty and savePreset throws StateError.
  EXPECT_FALSE(answer.get().has_value());
  EXPECT_THROW(save.get(), PluginHost::StateError);
  release->set_value();
  // The watchdog ticks queued meanwhile ran back to back and may have found the
  // counters standing still; a rebuild settles that.
  supervisor->restartEngines();
  settle();
  EXPECT_TRUE(supervisor->host(lead.id));
}

TEST_F(SupervisorFanOutTest, AHeldHostKeepsItsUnitWhileTheQueueUnloadsIt) {
  addDevice("A", "Desk", 2, 2);
  run(config({lead}));
  // A holder from host() shares ownership of the entry that outlives the rebuild.
  const auto held = supervisor->host(lead.id);
  ASSERT_TRUE(held);
  supervisor->restartEngines();
  settle();
  EXPECT_FALSE(held->host->audioUnit());  // unloaded by the rebuild
  ASSERT_TRUE(held->unit);
  EXPECT_TRUE(held->unit->fullState().has_value());  // still usable by its holder
}

// Texts from a client, a hand-edited config.json or the sound menu reach log lines of
// their own; a control character in one never starts a line or steers a terminal.
enum class ClientText { key, rememberedKey, scale, chainName, recalledSound, deletedSound };

struct ClientTextCase {
  const char* name;
  ClientText where;
  char control;
  const char* escapedLine;  // a part of the line, the control character as "?"
  // Expected count of lines holding escapedLine: for remembered_key 2, one from setKey and one
  // from the rebuild.
  size_t times;
};

// gtest prints a parameter through this, so failures show the case name.
void PrintTo(const ClientTextCase& c, std::ostream* os) { *os << c.name; }

class ClientTextInLogLines : public SupervisorFanOutTest, public ::testing::WithParamInterface<ClientTextCase> {};

TEST_P(ClientTextInLogLines, ControlCharactersNeverReachTheLog) {
  const ClientTextCase& c = GetParam();
  // The text is "x", the control character, then "forged: line"; an unescaped newline would start
  // a line that reads as an entry of its own.
  const std::string text = std::string("x") + c.control + "forged: line";
  // Renamed before run, so the config carries the name into the correction line.
  if (c.where == ClientText::chainName) lead.name = "Lead" + text;
  runTwoDevices();
  switch (c.where) {
    case ClientText::key: supervisor->setKey("Bb" + text); break;
    case ClientText::rememberedKey:
      supervisor->setKey("Bb" + text);
      supervisor->restartEngines();  // the new instances get the key kept
      break;
    case ClientText::scale: supervisor->setScale("Chromatic" + text); break;
    // The correction line lists chain names, which carries the control character.
    case ClientText::chainName: supervisor->setCorrection(false); break;
    case ClientText::recalledSound:
      ASSERT_GT(supervisor->savePreset("Verse" + text, "Sim Tune (m)", false), 0);
      supervisor->recallPreset("Verse" + text, "Sim Tune (m)");
      break;
    case ClientText::deletedSound:
      ASSERT_GT(supervisor->savePreset("Verse" + text, "Sim Tune (m)", false), 0);
      supervisor->deletePreset("Verse" + text, "Sim Tune (m)");
      break;
  }
  settle();
  EXPECT_EQ(countContaining(c.escapedLine), c.times);
  for (const auto& line : logs.texts())
    for (unsigned char ch : line) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << "in the line: " << line;
}

// The scale case expects 0 instances because "Chromatic" with the added text is no scale the
// instances read; the deleted sound logs its "preset trashed" line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClientTextInLogLines,
    ::testing::Values(
        ClientTextCase{"key", ClientText::key, '\n', "key Bbx?forged: line → 2 instance(s): Lead: ", 1},
        ClientTextCase{"remembered_key", ClientText::rememberedKey, '\x1b',
                       "key Bbx?forged: line → 2 instance(s): Lead: ", 2},
        ClientTextCase{"scale", ClientText::scale, '\r', "scale Chromaticx?forged: line → 0 instance(s): ", 1},
        ClientTextCase{"chain_name", ClientText::chainName, '\x07',
                       "correction off → 2 instance(s): Leadx?forged: line, Backing", 1},
        ClientTextCase{"recalled_sound", ClientText::recalledSound, '\x7f',
                       "preset \"Versex?forged: line\" → 2 instance(s) of Sim Tune (m): ", 1},
        ClientTextCase{"deleted_sound", ClientText::deletedSound, '\t',
                       "preset trashed — Versex?forged: line (Sim Tune (m))", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlane::testing_supervisor
