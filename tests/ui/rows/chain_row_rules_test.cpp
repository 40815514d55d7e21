// The chain row's rules without widgets: hints, channel lists, gain steps, menu
// titles, ranges, the patch state and note names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/chains.h"
#include "ui/rows/chain_row_rules.h"

namespace vorlane::ui::rows {
namespace {

// An audio chain on no device.
Chain audioChain(std::vector<ChannelNumber> inputs, std::vector<ChannelNumber> outputs) {
  return vorlane::testing::audioChain("Chain", "", std::move(inputs), std::move(outputs));
}

// Only the source and the output channels are set; the name, device and everything else keep
// Chain's defaults, so a hint can come only from these two.
Chain midiChain(std::vector<std::string> sources, std::vector<ChannelNumber> outputs) {
  Chain c;
  c.source = ChainSource::midi(std::move(sources));
  c.outputChannels = std::move(outputs);
  return c;
}

// The hint checks the source before the outputs: midiChain({}, {}) reports the missing MIDI
// source, not the missing outputs, and midiChain({"Keys"}, {}) gets past the source to "no output
// channel selected". A chain with both pieces gets no hint at all.
TEST(ChainRowRules, SetupHintNamesTheFirstMissingPiece) {
  struct Case {
    Chain chain;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases{
      {midiChain({}, {}), "no MIDI source selected"},
      {midiChain({}, {1, 2}), "no MIDI source selected"},
      {midiChain({"Keys"}, {}), "no output channel selected"},
      {audioChain({}, {}), "no input channel selected"},
      {audioChain({1}, {}), "no output channel selected"},
      {audioChain({1}, {3, 4}), std::nullopt},
      {midiChain({"Keys"}, {1}), std::nullopt},
  };
  // The source's summary in the failure message tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(setupHint(c.chain), c.hint) << c.chain.source.summary();
}

TEST(ChainRowRules, StatusLinesInOrder) {
  using Tone = StatusLine::Tone;
  SupervisorChainStatus everything;
  everything.deviceIssue = "device missing";
  everything.configError = "output 9 is beyond the device's 2";
  everything.loadFailure = "Sim Tune (m) failed to load";
  SupervisorChainStatus loadOnly;
  loadOnly.loadFailure = "no such plug-in";
  // A copy of everything with the config error dropped, so that only the device issue and the load
  // failure remain.
  SupervisorChainStatus issueAndLoad = everything;
  issueAndLoad.configError.reset();

  // This chain would get "no output channel selected" if it were enabled, so the missing hint in
  // its case comes from its being disabled.
  Chain disabledNoOutputs = audioChain({1}, {});
  disabledNoOutputs.enabled = false;
  struct Case {
    const char* what;
    Chain chain;
    std::optional<SupervisorChainStatus> status;
    std::vector<StatusLine> lines;
  };
  // Lines come in a fixed order: hint, device issue, config error, load failure. The device issue
  // and the config error are prefixed "not running — " with the warning tone, while a load failure
  // keeps its text and takes the alert tone. A status of nullopt still yields the hint.
  const std::vector<Case> cases{
      {"healthy", audioChain({1}, {1}), SupervisorChainStatus{}, {}},
      {"no status yet keeps the hint", audioChain({1}, {}), std::nullopt,
       {{"questionmark.circle", "no output channel selected", Tone::secondary}}},
      {"a disabled chain has no hint but keeps the supervisor's lines", disabledNoOutputs, issueAndLoad,
       {{"cable.connector.slash", "not running \u2014 device missing", Tone::warning},
        {"exclamationmark.triangle.fill", "Sim Tune (m) failed to load", Tone::alert}}},
      {"all four", midiChain({}, {}), everything,
       {{"questionmark.circle", "no MIDI source selected", Tone::secondary},
        {"cable.connector.slash", "not running \u2014 device missing", Tone::warning},
        {"exclamationmark.triangle.fill", "not running \u2014 output 9 is beyond the device's 2", Tone::warning},
        {"exclamationmark.triangle.fill", "Sim Tune (m) failed to load", Tone::alert}}},
      {"a load failure is shown unchanged", audioChain({1}, {2}), loadOnly,
       {{"exclamationmark.triangle.fill", "no such plug-in", Tone::alert}}},
  };
  for (const auto& c : cases) EXPECT_EQ(statusLines(c.chain, c.status), c.lines) << c.what;
}

TEST(ChainRowRules, MonoAndStereoWorkOnTheListAsBuilt) {
  struct Case {
    std::vector<ChannelNumber> list;
    bool stereo;
    std::vector<ChannelNumber> result;
  };
  // setStereo starts from the first entry: stereo gives it and the next channel ({9, 2, 4} → {9,
  // 10}), or {1, 2} from an empty list, while mono keeps only the first entry, and an empty list
  // stays empty.
  const std::vector<Case> cases{
      {{5}, true, {5, 6}},   {{}, true, {1, 2}},  {{3, 4}, false, {3}}, {{7}, false, {7}},
      {{}, false, {}},       {{9, 2, 4}, true, {9, 10}}, {{9, 2, 4}, false, {9}},
  };
  for (const auto& c : cases) EXPECT_EQ(setStereo(c.list, c.stereo), c.result);
  EXPECT_FALSE(isStereo({}));
  EXPECT_FALSE(isStereo({4}));
  EXPECT_TRUE(isStereo({4, 5}));
}

TEST(ChainRowRules, ChannelCellsAndTheirMenus) {
  EXPECT_EQ(channelLabel("in", 3), "in 3");
  // setChannel replaces the entry at the index: {3, 4} at index 1 with 7 gives {3, 7}, and writing
  // the value already there changes nothing.
  EXPECT_EQ(setChannel({3, 4}, 1, 7), (std::vector<ChannelNumber>{3, 7}));
  EXPECT_EQ(setChannel({3, 4}, 0, 3), (std::vector<ChannelNumber>{3, 4}));
  EXPECT_EQ(channelMenuTitles("in", 8),
            (std::vector<std::string>{"in 1", "in 2", "in 3", "in 4", "in 5", "in 6", "in 7", "in 8"}));
  // A count of zero or below still yields one title, channel 1.
  EXPECT_EQ(channelMenuTitles("out", 0), std::vector<std::string>{"out 1"});
  EXPECT_EQ(channelMenuTitles("out", -3), std::vector<std::string>{"out 1"});
}

TEST(ChainRowRules, GainMovesInHalfDecibelStepsHalvesAwayFromZero) {
  struct Case {
    double slider;
    float stored;
    const char* text;
  };
  // snapGain rounds to the nearest half decibel, with ties away from zero: 3.26 is 6.52 half-steps
  // and becomes 7, so 3.5, while -0.25 is -0.5 half-steps and goes to -1, so -0.5. gainText always
  // writes a sign and one decimal, even "+0.0 dB".
  const std::vector<Case> cases{
      {3.26, 3.5f, "+3.5 dB"},  {3.24, 3.0f, "+3.0 dB"},   {-0.25, -0.5f, "-0.5 dB"}, {-1.3, -1.5f, "-1.5 dB"},
      {0.25, 0.5f, "+0.5 dB"},  {0.0, 0.0f, "+0.0 dB"},    {-40.0, -40.0f, "-40.0 dB"}, {12.0, 12.0f, "+12.0 dB"},
  };
  for (const auto& c : cases) {
    const float stored = snapGain(c.slider);
    // An exact float comparison can hold here because every half-decibel step is exactly
    // representable.
    EXPECT_EQ(stored, c.stored) << c.slider;
    EXPECT_EQ(gainText(stored), c.text) << c.slider;
  }
}

TEST(ChainRowRules, MidiSourcesAppendOnceAndRemoveEveryCopy) {
  EXPECT_EQ(setMidiSource({"A"}, "B", true), (std::vector<std::string>{"A", "B"}));
  // Adding a source already in the list changes nothing, and removing one drops every copy of it.
  EXPECT_EQ(setMidiSource({"A", "B"}, "A", true), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(setMidiSource({"A", "B", "A", "C"}, "A", false), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(setMidiSource({}, "A", false), std::vector<std::string>{});
}

TEST(ChainRowRules, DeviceTexts) {
  Chain c = audioChain({1}, {1});
  EXPECT_EQ(sameAsOutputTitle(c), "Same as output \u2014 none");
  c.deviceUID = "out-uid";
  c.deviceName = "Desk";
  EXPECT_FALSE(isSplit(c));
  EXPECT_EQ(sameAsOutputTitle(c), "Same as output \u2014 Desk");
  // A split needs an audio chain whose input device UID differs from its output device UID; a MIDI
  // chain is never split.
  c.inputDeviceUID = "out-uid";  // the same device is no split
  EXPECT_FALSE(isSplit(c));
  c.inputDeviceUID = "in-uid";
  c.inputDeviceName = "Stage Box";
  EXPECT_TRUE(isSplit(c));
  c.source = ChainSource::midi({"Keys"});  // a MIDI chain reads no input device
  EXPECT_FALSE(isSplit(c));

  DeviceInfo d;
  d.name = "Sim Console";
  d.inputChannels = 64;
  d.outputChannels = 32;
  d.sampleRate = 48000.9;
  // The rate of 48000.9 is shown as 48000 Hz, so the title truncates the fraction instead of
  // rounding it.
  EXPECT_EQ(inputDeviceTitle(d), "Sim Console  \u00B7  64 in");
  EXPECT_EQ(outputDeviceTitle(d), "Sim Console  \u00B7  32 out  \u00B7  48000 Hz");
}

TEST(ChainRowRules, PatchStateText) {
  // Of the four argument pairs, (true, false) alone gives no state, and only (true, true) reads
  // "loaded" without a warning.
  EXPECT_EQ(patchState(false, true)->text, "no saved patch");
  EXPECT_TRUE(patchState(false, false)->warning);
  EXPECT_EQ(patchState(true, true)->text, "loaded");
  EXPECT_FALSE(patchState(true, true)->warning);
  EXPECT_FALSE(patchState(true, false).has_value());
}

TEST(ChainRowRules, NoteNamesUseSharpsAndOctaveFromMinusOne) {
  // The octave is note / 12 - 1, so 0 is C-1 and 127 (10 × 12 + 7) is G9. Black keys are written
  // with the sharp sign U+266F.
  const std::vector<std::pair<int, std::string>> cases{
      {60, "C4"}, {61, "C\u266F4"}, {69, "A4"}, {0, "C-1"}, {127, "G9"}, {11, "B-1"}, {70, "A\u266F4"}};
  for (const auto& [note, name] : cases) EXPECT_EQ(midiNoteName(note), name) << note;
}

}  // namespace
}  // namespace vorlane::ui::rows
