// The meter store: peak hold, silence, the update timing, and what a device without a
// state or a reading keeps.

#include <gtest/gtest.h>

#include "ui/routing/meter_store.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

// Only the channel counts are filled in; the store sizes each device's lists by them and pads
// channels without a reading with the −120 floor (see the four outputs at 281).
SupervisorDeviceState withChannels(int inputs, int outputs) {
  SupervisorDeviceState s;
  s.inputChannels = inputs;
  s.outputChannels = outputs;
  return s;
}

// The output list defaults to empty, so a reading can carry inputs alone and leave the outputs to
// decay from their held values.
AudioEngine::Meters reading(std::vector<float> in, std::vector<float> out = {}) { return {std::move(in), std::move(out)}; }

// Each channel up to the count becomes max(held − 2, fresh); a channel with neither a held nor a
// fresh value gets −120, and a count of zero or less yields an empty list.
TEST(MeterStore, PeakHoldFallsTwoDecibelsPerUpdateUntilAReadingIsHigher) {
  struct Case {
    std::vector<float> held, fresh;
    int count;
    std::vector<float> result;
  };
  for (const Case& c : {
           // Traced for the fourth case: channel 1 is max(−12, −6) = −6, channel 2 is max(−12,
           // −30) = −12, and channels 3 and 4 have no values and take the −120 floor. In the sixth
           // case the fresh −130 is lower than the floor, so max(−121, −130) = −121.
           Case{{}, {-6, -120}, 2, {-6, -120}},
           Case{{-6, -120}, {-120, -120}, 2, {-8, -120}},
           Case{{-6}, {-3}, 1, {-3}},
           Case{{-10, -10}, {-6, -30}, 4, {-6, -12, -120, -120}},
           Case{{-6, -6}, {-1, -1, -1}, 2, {-1, -1}},  // readings past the count are dropped
           Case{{-119}, {-130}, 1, {-121}},            // a tiny peak lets the hold fall below −120
           Case{{-6}, {-3}, 0, {}},
           Case{{-6}, {-3}, -1, {}},
       })
    EXPECT_EQ(MeterStore::decayedPeaks(c.held, c.fresh, c.count), c.result);
}

TEST(MeterStore, UpdateKeepsThePreviousLevelsPerDevice) {
  platform::ManualClock clock;
  MeterStore store(clock);
  const std::map<std::string, SupervisorDeviceState> devices = {{"dev", withChannels(2, 4)}};
  // The two trailing empty arguments carry MIDI activity and notes, which this test does not use.
  store.update({{"dev", reading({-6, -120}, {-1, -2})}}, devices, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-6, -120}));
  EXPECT_TRUE(store.previousInput().at("dev").empty());
  EXPECT_EQ(store.output().at("dev"), (std::vector<float>{-1, -2, -120, -120}));

  clock.advance(50ms);
  // No output values come in, so the held outputs fall by 2 dB: −1 becomes −3 and −2 becomes −4,
  // while the padded channels stay at −120.
  store.update({{"dev", reading({-120, -120})}}, devices, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-8, -120}));
  EXPECT_EQ(store.previousInput().at("dev"), (std::vector<float>{-6, -120}));
  EXPECT_EQ(store.output().at("dev"), (std::vector<float>{-3, -4, -120, -120}));

  // A device that stops reporting keeps its lists; one without a state loses them.
  store.update({{"other", reading({-3})}}, devices, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-8, -120}));
  EXPECT_TRUE(store.input().at("other").empty());
}

// An engine that goes (its chains switched off, its device gone) leaves no bar standing:
// after the one update a missed reading is forgiven, its levels fall 2 dB per update
// to the floor, the previous lists following, until the bar finds itself silent.
TEST(MeterStore, AKeyGoneFromTheReadingsFallsAfterOneUpdate) {
  platform::ManualClock clock;
  MeterStore store(clock);
  const std::map<std::string, SupervisorDeviceState> devices = {{"dev", withChannels(2, 1)}};
  store.update({{"dev", reading({-12, -120}, {-10})}}, devices, {}, {});
  // This is the first missed update. The levels stay exactly as they were and no previous list is
  // taken.
  store.update({}, {}, {}, {});  // forgiven once
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-12, -120}));
  EXPECT_TRUE(store.previousInput().at("dev").empty());

  // On the second miss the decay starts: −12 becomes −14 and the output −10 becomes −12, and each
  // previous list holds the level from before the step.
  store.update({}, {}, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-14, -120}));
  EXPECT_EQ(store.previousInput().at("dev"), (std::vector<float>{-12, -120}));
  EXPECT_EQ(store.output().at("dev"), (std::vector<float>{-12}));
  EXPECT_EQ(store.previousOutput().at("dev"), (std::vector<float>{-10}));

  // The count starts at 2 for the two misses already run. The cap of 200 ends the loop as a failed
  // expectation if the levels never fall.
  int updates = 2;
  // Silence needs both the current and the previous level under the threshold. Falling 2 dB per
  // update from about −12, it takes a couple of dozen updates.
  while (!(store.isSilent(true, "dev", 1) && store.isSilent(false, "dev", 1)) && updates < 200) {
    store.update({}, {}, {}, {});
    ++updates;
  }
  EXPECT_LE(updates, 60) << "about 3 s at 20 updates a second";
  // Sixty more updates with no readings leave every channel at −120. The floor holds because
  // max(−122, −120) stays at −120.
  for (int i = 0; i < 60; ++i) store.update({}, {}, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-120, -120}));
  EXPECT_EQ(store.output().at("dev"), (std::vector<float>{-120}));

  // Reported again, the key takes its readings as before.
  store.update({{"dev", reading({-6, -6}, {-3})}}, devices, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-6, -6}));
  // A single miss after a fresh reading is forgiven again, so the −6 values are kept unchanged.
  store.update({}, {}, {}, {});
  EXPECT_EQ(store.input().at("dev"), (std::vector<float>{-6, -6})) << "forgiven once again";
}

TEST(MeterStore, LevelOfMissingChannelsIsTheFloor) {
  const MeterStore::Levels levels = {{"dev", {-6, -12}}};
  // Channels are numbered from 1, so channel 1 reads index 0.
  EXPECT_EQ(MeterStore::level(levels, "dev", 1), -6);
  EXPECT_EQ(MeterStore::level(levels, "dev", 2), -12);
  // Channel 0, a negative channel and a channel past the list all read as the −120 floor, as does
  // an unknown device on the next line.
  for (int channel : {0, -1, 3}) EXPECT_EQ(MeterStore::level(levels, "dev", channel), -120) << channel;
  EXPECT_EQ(MeterStore::level(levels, "none", 1), -120);
}

TEST(MeterStore, SilentOnlyWhenBothLevelsAreBelowTheThreshold) {
  struct Case {
    float first, second;
    bool silent;
  };
  for (const Case& c : {Case{-120, -120, true}, Case{-70, -120, true}, Case{-59, -120, false},
                        Case{-120, -59, false}, Case{-120, -59.5f, true}, Case{-30, -120, false}}) {
    // Each case gets its own store, and the two updates give the device both a previous and a
    // current level.
    platform::ManualClock clock;
    MeterStore store(clock);
    const std::map<std::string, SupervisorDeviceState> devices = {{"dev", withChannels(1, 1)}};
    store.update({{"dev", reading({c.first}, {c.first})}}, devices, {}, {});
    store.update({{"dev", reading({c.second}, {c.second})}}, devices, {}, {});
    // The held level after the second update is max(first − 2, second).
    const bool expected = std::max(c.first - 2, c.second) < -59 && c.first < -59;
    EXPECT_EQ(store.isSilent(true, "dev", 1), expected) << c.first << " " << c.second;
    EXPECT_EQ(store.isSilent(false, "dev", 1), expected);
    // Checking the formula against the table means a change to either one shows up here as a
    // failure.
    EXPECT_EQ(expected, c.silent) << c.first << " " << c.second;
  }
}

TEST(MeterStore, UpdateIntervalIsClampedAndDrivesTheInterpolation) {
  platform::ManualClock clock;
  MeterStore store(clock);
  // Before any update, the interval reads 0.05 s.
  EXPECT_EQ(store.updateInterval(), 0.05);
  clock.advance(5ms);
  // The time since construction is only 5 ms, so the interval is clamped up to 0.01 s; after the
  // 60 s gap it is clamped down to 0.25 s.
  store.update({}, {}, {}, {});
  EXPECT_DOUBLE_EQ(store.updateInterval(), 0.01);
  clock.advance(60s);
  store.update({}, {}, {}, {});
  EXPECT_DOUBLE_EQ(store.updateInterval(), 0.25);
  clock.advance(100ms);
  const std::map<std::string, SupervisorDeviceState> devices = {{"dev", withChannels(1, 0)}};
  store.update({{"dev", reading({-20})}}, devices, {}, {});
  clock.advance(100ms);
  // After this update the level is max(−22, −10) = −10, with −20 as the previous level, and the
  // updates are 100 ms apart.
  store.update({{"dev", reading({-10})}}, devices, {}, {});
  EXPECT_NEAR(store.updateInterval(), 0.1, 1e-6);
  const double t = store.updatedAt();
  EXPECT_NEAR(store.displayedLevel(true, "dev", 1, t), -20, 1e-3);
  // The display moves in a straight line from the previous level to the current one over one
  // interval: halfway through, at 0.05 s, it shows −15. After the interval it holds the current
  // level, and before updatedAt it holds the previous one.
  EXPECT_NEAR(store.displayedLevel(true, "dev", 1, t + 0.05), -15, 1e-3);
  EXPECT_NEAR(store.displayedLevel(true, "dev", 1, t + 1), -10, 1e-3);
  EXPECT_NEAR(store.displayedLevel(true, "dev", 1, t - 1), -20, 1e-3);
}

TEST(MeterStore, TakesTheMidiActivityAndNotes) {
  platform::ManualClock clock;
  MeterStore store(clock);
  const std::vector<MidiInputRouter::NoteEvent> notes = {{60, 100, 0, 1.0}, {64, 90, 1, 1.5}};
  // The infinite activity value is kept as an entry, which is why the size below is 2.
  store.update({}, {}, {{7, 0.25}, {9, std::numeric_limits<double>::infinity()}}, notes);
  EXPECT_EQ(store.notes(), notes);
  EXPECT_EQ(store.midiActivity().size(), 2u);
  EXPECT_EQ(store.midiActivity().at(7), 0.25);
  // An update without MIDI data replaces both lists instead of adding to them, so both end up
  // empty.
  store.update({}, {}, {}, {});
  EXPECT_TRUE(store.notes().empty());
  EXPECT_TRUE(store.midiActivity().empty());
}

}  // namespace
}  // namespace vorlane::ui
