/*
 * Checks the text each listing command prints on the fixture's simulated machine. Each test builds
 * its own scene (devices, MIDI sources, a component registry, chains in the in-memory
 * configuration, or saved sounds), runs one or more Diagnostics::list functions with an
 * environment from env(), and compares the captured output line by line. Every call writes to the
 * same fixture stream, so a test that runs several listings checks their lines in call order.
 */
#include <regex>

#include "audio/devices/aggregate_devices.h"
#include "audio/sounds/preset_store.h"
#include "cli/listings.h"
#include "diagnostics_fixture.h"
#include "platform/files.h"
#include "support/no_home.h"

namespace vorlane::testing_cli {
namespace {

using Lines = std::vector<std::string>;

// Adds nothing to the fixture, so each test starts with no devices, no MIDI sources and no
// configured chains.
class Listings : public DiagnosticsFixture {};

// Only the first device has both inputs and outputs, so only its line ends in "← full duplex".
// Only it is USB; the others print "—" in that column.
TEST_F(Listings, DevicesWithTheirColumnsAndFullDuplexOnlyWithBoth) {
  addDevice("uid.both", "Désk Ünit", 64, 64, 48000, true);
  addDevice("uid.in", "Mic Only", 2, 0, 44100);
  addDevice("uid.out", "Speakers", 0, 2, 96000);
  // A device with no streams is still listed, at the 48000 Hz default of addDevice.
  addDevice("uid.none", "Nothing", 0, 0);
  Diagnostics::listDevices(env());
  EXPECT_EQ(lines(), (Lines{"Audio devices (4):", "",
                            "  Désk Ünit  in:64  out:64   48000 Hz  USB  [uid.both] ← full duplex",
                            "  Mic Only  in:2   out:0    44100 Hz  —  [uid.in]",
                            "  Speakers  in:0   out:2    96000 Hz  —  [uid.out]",
                            "  Nothing  in:0   out:0    48000 Hz  —  [uid.none]", "",
                            "Config: " + Config::filePath().string()}));
}

TEST_F(Listings, EmptyListsSayso) {
  Diagnostics::listDevices(env());
  au::ComponentRegistry none;
  // e is a copy, so pointing its registry at the empty one leaves the fixture's catalogue
  // untouched.
  auto e = env();
  e.registry = &none;
  Diagnostics::listPlugins(e);
  Diagnostics::listMidiSources(e);
  Diagnostics::listChains(e);
  Diagnostics::listPresets(e);
  EXPECT_EQ(lines(), (Lines{"No audio devices found.", "No Audio Units found.", "No MIDI sources on this machine.",
                            "No chains configured.", "No sounds saved yet. Save one from a plugin's editor window."}));
}

TEST_F(Listings, WithoutASupportFolderChainsSayOnceThatConfigWasNotRead) {
  testing::NoHome noHome;
  // Skipped, not failed, where the process cannot take an unknown user id; the expected reason
  // line appears once, before the empty-chains line.
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  Diagnostics::listChains(env());
  EXPECT_EQ(lines(), (Lines{testing::NoHome::whyNoSupportFolder(), "No chains configured."}));
}

// The three kinds come from the component types: kTypeMusicDevice prints as "instrument", "aufx"
// as "effect" and kTypeMusicEffect as "music effect". The kind column is 15 wide, so even "music
// effect" (12) keeps three spaces before the name.
TEST_F(Listings, PluginKindsInAColumnThatNeverCuts) {
  au::ComponentRegistry r;
  auto add = [&](const std::string& name, const std::string& maker, au::FourCC type) {
    sim::registerSimComponent(r, {name, maker, {type, au::fourCC("test"), au::fourCC("Test"), 0, 0}},
                              [](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, sim::SimUnitOptions{}); });
  };
  add("Équateur", "Maker", au::kTypeMusicEffect);
  add("Bass", "Maker", au::kTypeMusicDevice);
  add("Comp", "Maker", au::fourCC("aufx"));
  auto e = env();
  e.registry = &r;
  Diagnostics::listPlugins(e);
  EXPECT_EQ(lines(), (Lines{"Audio Units (3):", "", "  instrument     Bass  —  Maker", "  effect         Comp  —  Maker",
                            "  music effect   Équateur  —  Maker"}));
}

// Pads has a negative uid and prints it as is. Keys is routed by both chains but gets one ▶. Gone
// is routed twice and printed once. The disabled chain's "Also Gone" still counts. "keys" differs
// from "Keys" only in case and is still reported absent.
TEST_F(Listings, MidiMarksRoutedSourcesOnceAndNamesTheAbsentOnce) {
  midi.addSource({"Keys", 7});
  midi.addSource({"Pads", -3});
  Chain a = chain("A", "dev", {}, {1}, "Sim Pad");
  a.source = ChainSource::midi({"Keys", "Gone", "keys"});
  Chain b = a;
  b.enabled = false;
  b.source = ChainSource::midi({"Keys", "Gone", "Also Gone"});
  config.chains = {a, b};
  Diagnostics::listMidiSources(env());
  EXPECT_EQ(lines(), (Lines{"MIDI sources (2):", "", "  ▶ Keys  [uid 7]", "    Pads  [uid -3]",
                            "  ✗ Also Gone  (routed but not present)", "  ✗ Gone  (routed but not present)",
                            "  ✗ keys  (routed but not present)"}));
}

// Lead and Spare share uid.desk with no device name, so their group is headed by the UID. By name
// reaches the same desk through a case-insensitive name and gets a group of its own. Enabled
// chains show ●, disabled ones ○. Gain prints signed to one decimal: -3.5 as "-3.5 dB", zero as
// "+0.0 dB". Only Lead names a plugin, so only it appears under "Plugins in use".
TEST_F(Listings, ChainsByDeviceUseWithDisabledAndUnassignedChains) {
  addDevice("uid.desk", "Stage Desk", 8, 8);
  addDevice("uid.other", "Other", 2, 2);
  Chain lead = chain("Lead", "uid.desk", {1}, {3}, "Sim Tune (m)");
  lead.gainDb = -3.5;
  Chain spare = chain("Spare", "uid.desk", {2}, {4});
  spare.enabled = false;
  Chain byName = chain("By name", "", {1}, {1});
  byName.deviceName = "stage desk";  // found by name, ignoring case
  Chain absent = chain("Away", "uid.absent", {1}, {1});
  absent.deviceName = "Absent Box";
  Chain loose = chain("Loose", "", {1}, {1});
  loose.enabled = false;
  Chain hidden = chain("Hidden", "uid.other", {1}, {1});  // disabled and alone: listed nowhere
  hidden.enabled = false;
  config.chains = {lead, spare, byName, absent, loose, hidden};
  Diagnostics::listChains(env());
  EXPECT_EQ(lines(), (Lines{"uid.desk  —  48000 Hz · 8 in / 8 out",  // the use has no name: its UID
                            "  ● Lead", "      " + lead.summary() + "   -3.5 dB", "  ○ Spare",
                            "      " + spare.summary() + "   +0.0 dB", "",
                            "stage desk  —  48000 Hz · 8 in / 8 out", "  ● By name",
                            "      " + byName.summary() + "   +0.0 dB", "",
                            "Absent Box  —  not present", "  ● Away", "      " + absent.summary() + "   +0.0 dB", "",
                            "No device assigned:", "  ○ Loose   " + loose.summary(), "", "",
                            "Plugins in use: Sim Tune (m)"}))
      << out.str();
}

// A chain pinned to one of the agent's own aggregates is listed under the device its
// name finds, as the agent adopts it, even with the aggregate listed first.
TEST_F(Listings, AChainPinnedToAnAggregateIsListedUnderTheDeviceItsNameFinds) {
  const auto usb = addDevice("sim.usb.2x2", "Sim USB Interface 2x2", 2, 2);
  addDevice("uid.out", "Speakers", 0, 4);
  // Makes an aggregate of the interface and the speakers; the test stops if none is made.
  const auto aggregate = AggregateDevices(devices).combine("sim.usb.2x2", "uid.out");
  ASSERT_TRUE(aggregate.has_value());
  // Re-adding the interface puts it after its aggregate in the machine's device order.
  machine.removeDevice(usb);  // plugged in again: after its aggregate
  addDevice("sim.usb.2x2", "Sim USB Interface 2x2", 2, 2);
  // Without this the device list could still hold the device set from before the re-add.
  devices.invalidateCache();
  // The chain's UID is the aggregate's, but its group heading shows the interface's own 2 in / 2
  // out.
  Chain pinned = chain("BV", aggregate->device.uid, {1}, {2});
  pinned.deviceName = "Sim USB";
  config.chains = {pinned};
  Diagnostics::listChains(env());
  EXPECT_EQ(lines(), (Lines{"Sim USB  —  48000 Hz · 2 in / 2 out", "  ● BV", "      " + pinned.summary() + "   +0.0 dB",
                            "", "", "Plugins in use: (none)"}))
      << out.str();
}

// Writes two sounds for one plugin and marks Glass as the remembered sound. Glass is written
// second but listed first.
TEST_F(Listings, PresetsMarkTheRememberedSoundAndDateEachEntry) {
  const std::string plugin = "Sim Pad";
  for (const char* name : {"Warm Strings", "Glass"}) {
    const auto file = PresetStore::url(plugin, name);
    std::filesystem::create_directories(file.parent_path());
    // 1234 bytes of content, which the listing reports as "1234 bytes".
    platform::files::writeAtomically(file, std::string(1234, 'x'));
    PresetStore::setName(name, plugin);
  }
  config.pluginPresets[plugin] = "Glass";
  Diagnostics::listPresets(env());
  const Lines got = lines();
  ASSERT_EQ(got.size(), 3u) << out.str();
  EXPECT_EQ(got[0], "Sim Pad");
  // Name column of 30 characters, bytes right-aligned in 8, then a date the locale writes.
  const std::regex entry(R"(  (●| ) (.{30}) +(\d+) bytes  (.+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[1], m, entry)) << got[1];
  EXPECT_EQ(m[1].str(), "●");
  EXPECT_EQ(m[2].str(), "Glass                         ");
  EXPECT_EQ(m[3].str(), "1234");
  EXPECT_TRUE(std::regex_search(m[4].str(), std::regex(R"(\d)"))) << "a date, not \"—\": " << m[4];
  ASSERT_TRUE(std::regex_match(got[2], m, entry)) << got[2];
  // The unmarked entry holds a single space where the other holds ●. ● is three bytes in UTF-8, so
  // the first line's byte offset of "bytes" exceeds the second's by two before the subtraction.
  EXPECT_EQ(m[1].str(), " ");
  // The columns line up on screen: the marks differ only in their bytes.
  EXPECT_EQ(got[1].find("bytes") - std::string("●").size(), got[2].find("bytes") - 1);
}

}  // namespace
}  // namespace vorlane::testing_cli
