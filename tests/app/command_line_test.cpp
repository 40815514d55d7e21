/*
 * Checks how the app reads its command line and launch arguments. CommandLine::parse turns an
 * argument list into one Command, chosen by a fixed priority whatever the switches' order, and
 * fills a switch's value from the argument after its first occurrence. pickKeyPlugin chooses a
 * pitch-correction name from configured names and installed units. helpText formats the help with
 * a given config path. urlArguments keeps only the app's own URLs, and hideURLSecrets masks their
 * secret parts in place without changing their length.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace vorlane::app {
namespace {

using Command = CommandLine::Command;
using Args = std::vector<std::string>;

// Each row holds two switches with the winner second, so position cannot be what decides. Read
// down the rows, the priority is help, list, plugins, midi, chains, presets, bench, probe, key,
// the four test switches, key sweep, curves, params. Unknown words, wrong-case switches, a switch
// without dashes and a lone --window all fall through to the agent.
TEST(CommandLineDispatch, FirstRowOfTheTableWinsWhereverItStands) {
  struct Case {
    Args args;
    Command command;
  };
  const Case cases[] = {
      {{}, Command::agent},
      {{"--window"}, Command::agent},
      {{"--unknown", "stuff"}, Command::agent},
      {{"--LIST"}, Command::agent},
      {{"list"}, Command::agent},
      {{"--list", "--help"}, Command::help},
      {{"x", "-h"}, Command::help},
      {{"--params", "--list"}, Command::list},
      {{"--midi", "--plugins"}, Command::plugins},
      {{"--chains", "--midi"}, Command::midi},
      {{"--presets", "--chains"}, Command::chains},
      {{"--bench", "--presets"}, Command::presets},
      {{"--probe", "--bench"}, Command::bench},
      {{"--key", "Bb", "--probe"}, Command::probe},
      {{"--test-correction", "--key", "Bb"}, Command::key},
      {{"--test-presets", "--test-correction"}, Command::testCorrection},
      {{"--test-passthrough", "--test-presets"}, Command::testPresets},
      {{"--test-effect", "--test-passthrough"}, Command::testPassthrough},
      {{"--key-sweep", "--test-effect"}, Command::testEffect},
      {{"--curves", "a.wav", "--key-sweep"}, Command::keySweep},
      {{"--params", "--curves", "a.wav"}, Command::curves},
      {{"--window", "--params"}, Command::params},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // The joined arguments label a failing row.
    EXPECT_EQ(CommandLine::parse(c.args).command, c.command) << joined;
  }
}

// Only the argument right after --probe counts, and it must be a plain finite decimal, optionally
// signed or with an exponent: "1e1" gives 10 and ".5" gives 0.5. Anything else, including units, a
// leading space, hex, infinities, NaN or an overflowing "1e999", leaves the default of 20. Zero
// and negative values are taken as written.
TEST(CommandLineDispatch, ProbeSeconds) {
  const std::pair<Args, double> cases[] = {
      {{"--probe"}, 20}, {{"--probe", "5"}, 5}, {{"--probe", "2.5"}, 2.5}, {{"--probe", "abc"}, 20},
      {{"--probe", "5s"}, 20}, {{"--probe", ""}, 20}, {{"--probe", " 5"}, 20}, {{"5", "--probe"}, 20},
      // Only finite decimal numbers: these would probe for ever or for a surprise length.
      {{"--probe", "inf"}, 20}, {{"--probe", "-Infinity"}, 20}, {{"--probe", "nan"}, 20}, {{"--probe", "0x10"}, 20},
      {{"--probe", "1e999"}, 20}, {{"--probe", "."}, 20}, {{"--probe", "0"}, 0}, {{"--probe", "-3"}, -3},
      {{"--probe", "1e1"}, 10}, {{"--probe", ".5"}, 0.5},
  };
  for (const auto& [args, seconds] : cases) EXPECT_EQ(CommandLine::parse(args).probeSeconds, seconds) << args.back();
}

TEST(CommandLineDispatch, ArgumentsFollowTheFirstOccurrence) {
  // The second --key is ignored, and the first takes "--help-me" even though it looks like a
  // switch.
  auto key = CommandLine::parse({"--key", "--help-me", "--key", "C"});
  EXPECT_EQ(key.key, "--help-me") << "KEY is the next argument, whatever it is";
  // With nothing after --key, no key is set.
  EXPECT_FALSE(CommandLine::parse({"--key"}).key.has_value());

  // For the plugin-name switches, a following argument that starts with two dashes is not a name,
  // so the test switches fall back to their built-in default name.
  EXPECT_EQ(CommandLine::parse({"--test-effect", "--window"}).pluginName, "Waves Tune Real-Time (m)");
  EXPECT_EQ(CommandLine::parse({"--test-effect"}).pluginName, "Waves Tune Real-Time (m)");
  EXPECT_EQ(CommandLine::parse({"--test-correction", "Auto-Tune"}).pluginName, "Auto-Tune");
  // One leading dash is not enough to be passed over: "-x" is taken as the name.
  EXPECT_EQ(CommandLine::parse({"--test-correction", "-x"}).pluginName, "-x");
  EXPECT_EQ(CommandLine::parse({"--key-sweep"}).pluginName, "Waves Tune Real-Time (m)");
  EXPECT_EQ(CommandLine::parse({"--params", "Equator2"}).pluginName, "Equator2");
  // --params has no default name, unlike the test switches.
  EXPECT_FALSE(CommandLine::parse({"--params", "--window"}).pluginName.has_value());

  const auto file = CommandLine::parse({"--curves", "take.wav"});
  EXPECT_EQ(file.curvesSource, "take.wav");
  // Without a second argument, the class is "Adaptive".
  EXPECT_EQ(file.curvesClass, "Adaptive");
  const auto vocal = CommandLine::parse({"--curves", "Desk:3", "Vocal"});
  EXPECT_EQ(vocal.curvesSource, "Desk:3");
  EXPECT_EQ(vocal.curvesClass, "Vocal");
  // The curves source, like the key, is taken even when it starts with dashes.
  EXPECT_EQ(CommandLine::parse({"--curves", "--window", "--x"}).curvesSource, "--window");
  EXPECT_FALSE(CommandLine::parse({"--curves"}).curvesSource.has_value());
}

// Configured names are tried in order, skipping empty ones. For each name, the first installed
// unit whose name contains it, ignoring case and diacritics, decides. If that unit's name contains
// "Tune" (case-sensitive), the configured name is returned as written. Otherwise the next name is
// tried. With no match at all, the built-in default name is returned. In the "Real" case, "Real
// EQ" matches first and lacks Tune, so "Real Tune" is never reached.
TEST(KeyPluginPick, FirstConfiguredNameWhoseFirstUnitIsATuneUnit) {
  struct Case {
    const char* what;
    std::vector<std::string> configured, installed;
    std::string expected;
  };
  const std::vector<std::string> both = {"Curves AQ", "Waves Tune Real-Time (m)", "Waves Tune Real-Time (s)"};
  const Case cases[] = {
      {"first name's unit lacks Tune", {"Curves AQ", "Waves Tune Real-Time"}, both, "Waves Tune Real-Time"},
      {"the configured name is kept, not the unit's", {"waves tune"}, both, "waves tune"},
      {"diacritics ignored", {"Wâves Tüne"}, both, "Wâves Tüne"},
      {"Tune is case-sensitive in the unit name", {"Pitch"}, {"Pitch tune"}, "Waves Tune Real-Time (m)"},
      {"only the first matching unit counts", {"Real"}, {"Real EQ", "Real Tune"}, "Waves Tune Real-Time (m)"},
      {"nothing installed", {"Waves Tune Real-Time"}, {}, "Waves Tune Real-Time (m)"},
      {"nothing configured", {}, both, "Waves Tune Real-Time (m)"},
      {"empty names are skipped", {"", "Tune"}, {"AutoTune"}, "Tune"},
      {"later name after a miss", {"Missing", "Auto"}, {"AutoTune"}, "Auto"},
  };
  for (const Case& c : cases) EXPECT_EQ(pickKeyPlugin(c.configured, c.installed), c.expected) << c.what;
}

// The whole text must match. The given path is appended after "Config: " with no trailing newline.
TEST(HelpText, ListsTheSwitchesAndEndsWithTheConfigPath) {
  const std::string text = helpText("/home/ana/.local/share/com.quessa.agent/config.json");
  EXPECT_EQ(text,
            "Vorlane — hosts plugins between console inputs and outputs.\n"
            "\n"
            "  --list             audio devices with channel counts and UIDs\n"
            "  --plugins          installed Audio Units (instruments, effects, music effects)\n"
            "  --midi             local MIDI sources (▶ = routed, ✗ = routed but absent)\n"
            "  --chains           the configured signal flow, without starting anything\n"
            "  --probe [seconds]  meter every input channel, patching nothing (default 20s)\n"
            "  --params [NAME]    a plugin's presets, state properties, and parameter tree\n"
            "  --curves SRC [CLASS]  learn with Curves AQ from a file or \"Device:channel\" (default class Adaptive)\n"
            "  --window           run with the window open\n"
            "  --help             this\n"
            "\n"
            "With no arguments, runs as a menu-bar agent.\n"
            "Config: /home/ana/.local/share/com.quessa.agent/config.json");
}

}  // namespace
}  // namespace vorlane::app

namespace vorlane::app {
namespace {

// Kept in their order are arguments with the app's scheme in any case and something after the
// colon. A bare "vorlane:" and other schemes are dropped.
TEST(URLArguments, PicksTheVorlaneURLs) {
  EXPECT_EQ(urlArguments({"--window", "VORLANE://show", "vorlane:", "https://x", "vorlane:pair?token=t"}),
            (std::vector<std::string>{"VORLANE://show", "vorlane:pair?token=t"}));
}

// A URL argument keeps its scheme, host and path; its query and fragment (where a
// token may stand in any form) and its user-info are overwritten.
TEST(URLArguments, SecretsAreOverwrittenInPlaceAndNothingElse) {
  // A 32-character token and its masked form of equal length.
  const std::string t = "abcdefghijklmnopqrstuvwxyz012345";
  const std::string h(t.size(), '*');
  const auto stars = [](size_t n) { return std::string(n, '*'); };
  // Everything after '?' or '#' is starred to the end, other parameters and the '#' itself
  // included. So "?token=" + t becomes "?" followed by 6 + 32 stars. In the second row, 10 + 32 +
  // 7 + 32 + 4 characters give 21 stars plus two masked tokens. A user and password before '@' are
  // starred too, keeping '@'. URLs with neither part, and other schemes, stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"vorlane://pair?token=" + t, "vorlane://pair?" + stars(6) + h},
      {"vorlane://pair?x=1&token=" + t + "&token=" + t + "&y=2", "vorlane://pair?" + stars(21) + h + h},
      {"vorlane://pair?%74oken=" + t, "vorlane://pair?" + stars(8) + h},
      {"vorlane://pair?x=1;token=" + t, "vorlane://pair?" + stars(10) + h},
      {"vorlane://pair?token%3D" + t, "vorlane://pair?" + stars(8) + h},
      {"vorlane://pair#token=" + t, "vorlane://pair#" + stars(6) + h},
      {"vorlane://pair?token=" + t + "#" + t, "vorlane://pair?" + stars(7) + h + h},
      {"vorlane://quessa:" + t + "@pair?token=" + t, "vorlane://" + stars(7) + h + "@pair?" + stars(6) + h},
      {"vorlane:///show/", "vorlane:///show/"},
      {"vorlane://show", "vorlane://show"},
      {"https://pair?token=" + t, "https://pair?token=" + t},
  };
  for (const auto& [given, shown] : cases) {
    std::string argument = given;
    // Masking writes through the string's own buffer, so the length is kept by construction.
    hideURLSecrets(argument.data());
    EXPECT_EQ(argument, shown) << given;
  }
}

}  // namespace
}  // namespace vorlane::app
