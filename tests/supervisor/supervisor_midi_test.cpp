/*
 * Tests how the supervisor connects MIDI sources to instrument chains. Sources are connected only
 * while an instrument is loaded, and the wanted sources come from enabled chains whether or not
 * their device runs. Checking a source saves it and connects it without restarting an engine, and
 * passes that change nothing keep connections open. The fixture adds two simulated sources. heard
 * reads what a chain's live unit received, and play sends then flushes. The last test calls the
 * static sendMidi directly on hand-built hosts.
 */
#include <gtest/gtest.h>

#include "audio/midi/fake_instrument.h"
#include "audio/plugins/plugin_host.h"
#include "platform/sim/au/au_sim_unit.h"
#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

class SupervisorMidiTest : public SupervisorFixture {
 protected:
  // A source is told apart by uniqueID as well as name: the same name re-added with a new ID is
  // connected again.
  platform::midi::EndpointRef keyboard = midi.addSource({.name = "Keyboard", .uniqueID = 1});
  platform::midi::EndpointRef pads = midi.addSource({.name = "Pads", .uniqueID = 2});

  // An instrument chain has no input channels; its source is the named MIDI endpoints instead of
  // audio.
  static Chain instrument(const std::string& name, const std::string& uid, std::vector<ChannelNumber> outputs,
                          std::vector<std::string> sources, const std::string& plugin = "Sim Pad") {
    Chain c = chain(name, uid, {}, std::move(outputs), plugin);
    c.source = ChainSource::midi(std::move(sources));
    return c;
  }
  std::vector<std::vector<uint8_t>> heard(const Chain& c) {
    std::vector<std::vector<uint8_t>> got;
    // Gives an empty list when the chain has no live host.
    if (const auto live = supervisor->host(c.id))
      for (const auto& m : std::dynamic_pointer_cast<sim::SimUnit>(live->unit)->receivedMidi()) got.push_back(m.bytes);
    return got;
  }
  void play(platform::midi::EndpointRef source, std::vector<uint8_t> bytes) {
    midi.send(source, bytes);
    midi.flush();
  }
};

// Only One names Keyboard, yet both instruments hear its note: each connected source reaches every
// loaded instrument. Two sources give two connections.
TEST_F(SupervisorMidiTest, EveryInstrumentHearsEveryConnectedSource) {
  addDevice("A", "Desk", 0, 4);
  const Chain one = instrument("One", "A", {1, 2}, {"Keyboard"});
  const Chain two = instrument("Two", "A", {3, 4}, {"Pads"});
  run(config({one, two}));
  EXPECT_EQ(midi.connectionCount(), 2u);
  play(keyboard, {0x90, 60, 100});
  const std::vector<std::vector<uint8_t>> note{{0x90, 60, 100}};
  EXPECT_EQ(heard(one), note);
  EXPECT_EQ(heard(two), note);
}

// No plugin has this name, so nothing loads, no source is connected, and a played note records
// neither activity nor notes.
TEST_F(SupervisorMidiTest, NothingIsConnectedWhileNoInstrumentIsLoaded) {
  addDevice("A", "Desk", 0, 2);
  run(config({instrument("Broken", "A", {1, 2}, {"Keyboard"}, "No Such Synth")}));
  EXPECT_EQ(midi.connectionCount(), 0u);
  play(keyboard, {0x90, 60, 100});
  advance(100ms);
  EXPECT_TRUE(supervisor->published().midiActivity.empty());
  EXPECT_TRUE(supervisor->published().midiNotes.empty());
}

// Away's device ZZ is absent, yet Pads is still connected, and Here hears it. Off is disabled, so
// Drums stays unconnected.
TEST_F(SupervisorMidiTest, WantedSourcesComeFromEnabledChainsWhetherTheirDeviceRunsOrNot) {
  addDevice("A", "Desk", 0, 2);
  Chain running = instrument("Here", "A", {1, 2}, {"Keyboard"});
  Chain elsewhere = instrument("Away", "ZZ", {1, 2}, {"Pads"});
  Chain off = instrument("Off", "A", {1, 2}, {"Drums"});
  off.enabled = false;
  midi.addSource({.name = "Drums", .uniqueID = 3});
  run(config({running, elsewhere, off}));
  EXPECT_EQ(midi.connectionCount(), 2u);  // Keyboard and Pads, not Drums
  play(pads, {0x90, 62, 90});
  EXPECT_EQ(heard(running), (std::vector<std::vector<uint8_t>>{{0x90, 62, 90}}));
}

TEST_F(SupervisorMidiTest, CheckingASourceConnectsItWithoutRestartingAnEngine) {
  addDevice("A", "Desk", 0, 2);
  const Chain one = instrument("One", "A", {1, 2}, {"Keyboard"});
  run(config({one}));
  // The check is saved (Config::load sees both names) and connects Pads, while the engine-up line
  // stays at one.
  supervisor->setMidiSources({"Keyboard", "Pads"}, one.id);
  settle();
  EXPECT_EQ(midi.connectionCount(), 2u);
  EXPECT_EQ(Config::load().chains.at(0).source, ChainSource::midi({"Keyboard", "Pads"}));
  EXPECT_EQ(count("engine up — Desk (0 in / 2 out @ 48000 Hz)"), 1u);
}

TEST_F(SupervisorMidiTest, PassesWithNothingChangedKeepTheConnectionsSoNoNoteOffIsLost) {
  addDevice("A", "Desk", 0, 2);
  const Chain one = instrument("One", "A", {1, 2}, {"Keyboard"});
  run(config({one}));
  play(keyboard, {0x90, 60, 100});
  // Five passes between note-on and note-off must not reconnect Keyboard, or the note-off could be
  // lost.
  advance(10s, 250ms);  // five watchdog passes
  play(keyboard, {0x80, 60, 0});
  EXPECT_EQ(count("MIDI in ← Keyboard"), 1u);
  EXPECT_EQ(heard(one), (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}}));

  // The same name plugged back in is a new source: it is connected again.
  midi.removeSource(keyboard);
  keyboard = midi.addSource({.name = "Keyboard", .uniqueID = 9});
  advance(2s, 250ms);
  EXPECT_EQ(count("MIDI in ← Keyboard"), 2u);
  play(keyboard, {0x90, 64, 100});
  EXPECT_EQ(heard(one).back(), (std::vector<uint8_t>{0x90, 64, 100}));
}

TEST(SupervisorSendMidiTest, APacketGoesWholeToEachLoadedHostAsOneEvent) {
  auto unit = std::make_shared<testing::FakeInstrument>();
  auto loaded = std::make_shared<PluginHost>();
  loaded->attach(unit, "Fake");
  auto empty = std::make_shared<PluginHost>();
  auto deaf = std::make_shared<PluginHost>();
  deaf->attach(std::make_shared<testing::FakeInstrument>(false), "Deaf");

  // Two messages in one packet reach the loaded unit as one event with immediate time and cable 0.
  // The empty and Deaf hosts ahead of it in the list do not stop that delivery.
  DeviceSupervisor::sendMidi({0x90, 60, 100, 0x80, 60, 0}, {empty, deaf, loaded});
  const auto events = unit->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 60, 100, 0x80, 60, 0}));
  EXPECT_EQ(events[0].time, platform::au::kEventTimeImmediate);
  EXPECT_EQ(events[0].cable, 0);
}

}  // namespace
}  // namespace vorlane::testing_supervisor
