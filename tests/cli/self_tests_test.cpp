/*
 * Checks the self-test commands (passthrough, presets, correction, effect) against the fixture's
 * simulated machine. Each test looks at two things: the exit status, 0 for pass and 1 for fail,
 * and the exact report printed to the fixture's out stream. Most tests break one thing on purpose
 * and check that the report names the failure: a corrector that ignores the key, an empty
 * component registry, a home that is unknown or missing, or a user's sound with the self test's
 * name. The preset tests also check that the self test leaves no files behind and never overwrites
 * the user's.
 */
#include <filesystem>

#include "audio/sounds/preset_store.h"
#include "cli/self_tests.h"
#include "diagnostics_fixture.h"
#include "platform/files.h"
#include "support/missing_home.h"
#include "support/no_home.h"

namespace vorlane::testing_cli {
namespace {

using Lines = std::vector<std::string>;

// Adds only a raw-text search on top of the shared diagnostics fixture.
class SelfTests : public DiagnosticsFixture {
 protected:
  // Searches the whole output rather than single lines, so a needle with embedded newlines can pin
  // where a line starts and ends.
  bool contains(const std::string& text) const { return out.str().find(text) != std::string::npos; }
};

// The input is F#4, which C major lacks, so the corrector must pull it down to F4. D major
// contains F#, and the chromatic control lets every note pass, so both keep F#4.
TEST_F(SelfTests, PassthroughPassesWithTheRealCorrector) {
  EXPECT_EQ(Diagnostics::testPassthrough(env()), 0) << out.str();
  const Lines got = lines();
  ASSERT_GE(got.size(), 8u) << out.str();
  EXPECT_EQ(got[0], "  chain \"Test vocal\" — in 1 → Waves Tune Real-Time → out 1");
  EXPECT_EQ(got[1], "  feeding F#4 — 369.99 Hz into input 1");
  // A blank line separates the chain and tone header from the per-key rows.
  EXPECT_EQ(got[2], "");
  EXPECT_TRUE(got[3].starts_with("  PASS  Chromatic (control)  → ")) << got[3];
  EXPECT_NE(got[3].find(" F#4 "), std::string::npos) << got[3];
  EXPECT_TRUE(got[4].starts_with("  PASS  C major              → ")) << got[4];
  EXPECT_NE(got[4].find(" F4 "), std::string::npos) << got[4];
  EXPECT_TRUE(got[5].starts_with("  PASS  D major              → ")) << got[5];
  EXPECT_EQ(got[6], "  840 blocks rendered, last render error 0");
  EXPECT_EQ(got.back(), "  PASS — signal crossed the whole graph and the key changed the pitch.");
}

// The chromatic control still passes because it expects no change. C major fails because F#4 comes
// out unchanged, which turns the exit status to 1.
TEST_F(SelfTests, PassthroughFailsWhenTheCorrectorDoesNotCorrect) {
  useKeyIgnoringCorrector();
  EXPECT_EQ(Diagnostics::testPassthrough(env()), 1);
  const Lines got = lines();
  EXPECT_TRUE(got[3].starts_with("  PASS  Chromatic (control)")) << out.str();
  EXPECT_TRUE(got[4].starts_with("  FAIL  C major")) << out.str();
  // After the rows, a bare FAIL line heads an indented list, one line per failing key.
  EXPECT_TRUE(contains("\n  FAIL\n    C major: expected F4 audible, got F#4 at ")) << out.str();
}

TEST_F(SelfTests, PassthroughWithoutThePluginFailsOnSilence) {
  // The catalogue points at this local registry, which is empty and lives only for the test. The
  // plugin is missing, the output is silent, and the row shows no note and a level of -inf dBFS.
  au::ComponentRegistry none;
  catalogue = &none;
  EXPECT_EQ(Diagnostics::testPassthrough(env()), 1);
  EXPECT_TRUE(lines()[0].starts_with("  chain \"Test vocal\" — in 1 → Waves Tune Real-Time → out 1  ⚠ ")) << out.str();
  EXPECT_TRUE(contains("    Chromatic (control): expected F#4 audible, got — at -inf dBFS")) << out.str();
  // Silence has no pitch: "nan", never "-nan".
  EXPECT_TRUE(contains("  FAIL  Chromatic (control)  →      nan Hz  — +0¢  out -inf dBFS\n")) << out.str();
}

// Runs the preset round trip: save, list, recall, hear the key and delete. Afterwards neither the
// plugin's sounds folder nor any plugin entry in the store may remain.
TEST_F(SelfTests, PresetsPassAndLeaveNothingBehind) {
  const std::string plugin = "Waves Tune Real-Time (m)";
  EXPECT_EQ(Diagnostics::testPresets(env()), 0) << out.str();
  const Lines got = lines();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], plugin);
  for (const char* line : {"  PASS  lists as \"Self Test C Major\" (1 preset(s) for this plugin)",
                           "  PASS  plugin discoverable without a running engine", "  PASS  recall reached 1 instance(s)",
                           "  PASS  after recall F#4 is corrected to F4 — the preset carried the key",
                           "  PASS  deleted (moved to Trash)", "  PASS — presets save, list, recall audibly, and delete."})
    EXPECT_TRUE(contains(std::string(line) + "\n")) << line << "\n" << out.str();
  // The sound name "x" only serves to get the plugin's sounds folder from url().
  EXPECT_FALSE(std::filesystem::exists(PresetStore::url(plugin, "x").parent_path())) << "the test's sounds folder is gone";
  EXPECT_TRUE(PresetStore::plugins().empty());
}

// Even when recall fails to correct, the self test's sound file must still be removed.
TEST_F(SelfTests, PresetsFailWhenTheRecalledSoundDoesNotCorrect) {
  useKeyIgnoringCorrector();
  EXPECT_EQ(Diagnostics::testPresets(env()), 1);
  EXPECT_TRUE(contains("  FAIL  after recall F#4 is corrected to F#4 — the preset carried the key")) << out.str();
  EXPECT_FALSE(std::filesystem::exists(PresetStore::url("Waves Tune Real-Time (m)", Diagnostics::kSelfTestSound)));
}

// A user's sound already holds the self test's name. The run must refuse it and leave both its
// bytes and the plugin's index unchanged.
TEST_F(SelfTests, PresetsNeverTouchAUsersSoundOfTheSameName) {
  const std::string plugin = "Waves Tune Real-Time (m)";
  const auto file = PresetStore::url(plugin, Diagnostics::kSelfTestSound);
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(file, "the user's own sound"));
  PresetStore::setName(Diagnostics::kSelfTestSound, plugin);
  // The snapshot is taken after setName, so any later change to the index can only come from the
  // self test.
  const auto indexBefore = PresetStore::loadIndex(plugin);

  EXPECT_EQ(Diagnostics::testPresets(env()), 1);
  EXPECT_TRUE(contains("already named \"Self Test C Major\"")) << out.str();
  EXPECT_EQ(platform::files::read(file).bytes, "the user's own sound");
  EXPECT_EQ(PresetStore::loadIndex(plugin), indexBefore);
}

TEST_F(SelfTests, PresetsWithoutThePluginCannotBringUpTheChain) {
  au::ComponentRegistry none;
  catalogue = &none;
  EXPECT_EQ(Diagnostics::testPresets(env()), 1);
  EXPECT_EQ(lines(), Lines{"Could not bring up a Tune RT chain."});
}

// NoHome can only take effect when the process is allowed to switch to an unknown user id.
// Otherwise the test is skipped rather than failed.
TEST_F(SelfTests, PresetsWithoutASupportFolderFailSayingWhy) {
  testing::NoHome noHome;
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  EXPECT_EQ(Diagnostics::testPresets(env()), 1);
  EXPECT_EQ(lines(), Lines{"  FAIL  " + testing::NoHome::whyNoSupportFolder()});
}

// A home that does not exist is no home, even where it could be made (as root).
TEST_F(SelfTests, PresetsWithAHomeThatDoesNotExistFailSayingWhyAndNeverMakeIt) {
  // The run must report why there is no support folder, and must not create the missing home
  // directory.
  testing::MissingHome missing;
  EXPECT_EQ(Diagnostics::testPresets(env()), 1);
  EXPECT_EQ(lines(), Lines{"  FAIL  " + missing.whyNoSupportFolder()});
  EXPECT_FALSE(missing.made()) << missing.path() << " was made";
}

// Runs twice in one test: first with the real corrector, then with the key-ignoring one.
TEST_F(SelfTests, CorrectionPassesOnTheRealCorrectorAndFailsOnOneThatIgnoresTheKey) {
  EXPECT_EQ(Diagnostics::testCorrection(env(), "Waves Tune Real-Time (m)"), 0) << out.str();
  Lines got = lines();
  // Exactly eight lines: plugin, input, header, three key rows, a blank line and the verdict.
  ASSERT_EQ(got.size(), 8u) << out.str();
  EXPECT_EQ(got[0], "Waves Tune Real-Time (m)");
  EXPECT_EQ(got[1], "  input: F#4 — 369.99 Hz (F#4 +0¢)");
  EXPECT_TRUE(got[3].ends_with("   passed through")) << got[3];
  EXPECT_TRUE(got[4].starts_with("  PASS  C major              → ")) << got[4];
  EXPECT_TRUE(got[4].ends_with("   corrected to F4")) << got[4];
  EXPECT_EQ(got[7], "  PASS — correction is armed and pitch moves only where the key says it should.");

  useKeyIgnoringCorrector();
  // Clears the output so lines() sees only the second run.
  out.str("");
  EXPECT_EQ(Diagnostics::testCorrection(env(), "Waves Tune Real-Time (m)"), 1);
  got = lines();
  EXPECT_TRUE(got[4].starts_with("  FAIL  C major")) << out.str();
  EXPECT_TRUE(got[4].ends_with("   passed through")) << got[4];
  // The failure summary names the key, the note it expected and the note it heard.
  EXPECT_TRUE(contains("\n  FAIL\n    C major: expected F4, got F#4\n")) << out.str();
}

// With the sim effect in place, the report lists its busses, bypass state, switch value and render
// results. The level line follows from a -6 dBFS sine passing through at unity.
TEST_F(SelfTests, EffectReportsBussesSwitchStatusAndLevel) {
  EXPECT_EQ(Diagnostics::testEffect(env(), "Sim Tune (m)"), 0);
  EXPECT_EQ(lines(), (Lines{"Sim Tune (m)", "  busses: 1 in / 1 out", "  bypassed: false", "  Correction On/Off: 1.0", "",
                            "  render status:   noErr", "  silence flagged: 0/94 blocks", "  output peak:     -6.0 dBFS",
                            "  (input was a 440 Hz sine at -6 dBFS)"}));
}

// Setup failures print one line each and still return 0, so all four calls add exactly four lines.
TEST_F(SelfTests, BareUnitSetUpFailuresEndWithStatusZero) {
  sim::SimUnitOptions refusing;
  // A unit that refuses output formats can be instantiated, but preparing it fails.
  refusing.refusesOutputFormats = true;
  sim::registerSimComponent(registry, {"Refuser", "Test", {au::kTypeEffect, au::fourCC("refu"), au::fourCC("Test"), 0, 0}},
                            [refusing](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, refusing); });
  sim::SimInstantiation failing;
  // A registration whose instantiation yields this error makes testEffect print "Could not
  // instantiate."
  failing.error = au::Error{-1, "nope"};
  sim::registerSimComponent(registry, {"Broken", "Test", {au::kTypeEffect, au::fourCC("brok"), au::fourCC("Test"), 0, 0}},
                            [](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, sim::SimUnitOptions{}); },
                            failing);
  EXPECT_EQ(Diagnostics::testCorrection(env(), ""), 0);
  EXPECT_EQ(Diagnostics::testEffect(env(), "Nowhere"), 0);
  EXPECT_EQ(Diagnostics::testEffect(env(), "Broken"), 0);
  EXPECT_EQ(Diagnostics::testCorrection(env(), "Refuser"), 0);
  const Lines got = lines();
  ASSERT_EQ(got.size(), 4u) << out.str();
  // The empty name is shown to match no unit.
  EXPECT_EQ(got[0], "No Audio Unit matching \"\".");
  EXPECT_EQ(got[1], "No Audio Unit matching \"Nowhere\".");
  EXPECT_EQ(got[2], "Could not instantiate.");
  EXPECT_TRUE(got[3].starts_with("Could not prepare: ")) << got[3];
}

}  // namespace
}  // namespace vorlane::testing_cli
