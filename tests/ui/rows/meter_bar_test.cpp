// The meter bar: what it draws for a level (through grab()), how it glides between
// updates, and when it redraws on the shared ticker, including waking from silence.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>

#include "../qt_test_app.h"
#include "platform/clock.h"
#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"
#include "ui/routing/meter_ticker.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/meter_bar.h"
#include "widget_probes.h"

namespace vorlane::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "dev-1";

// A store with two input channels and two output channels on `kKey`, on a manual clock.
struct MeterRig {
  platform::ManualClock clock;
  MeterStore store{clock};
  MeterTicker ticker{store, 30};

  MeterRig() { testing::testApp(); }

  // One update `after` the previous one, with the given peaks in dBFS per side.
  void update(std::vector<float> inputs, std::vector<float> outputs = {-120, -120},
              platform::Duration after = 50ms) {
    clock.advance(after);
    SupervisorDeviceState state;
    state.inputChannels = 2;
    state.outputChannels = 2;
    store.update({{kKey, AudioEngine::Meters{std::move(inputs), std::move(outputs)}}}, {{kKey, state}}, {}, {});
  }
  // The same level on both sides of the interpolation, so the bar shows it exactly.
  void hold(float level) {
    update({level, -120});
    update({level, -120});
  }
};

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y).toRgb(); }

using testing::same;

// Pixels of the middle row that are not the track's colour.
int filledWidth(const QImage& image) {
  int n = 0;
  for (int x = 0; x < image.width(); ++x)
    if (!same(pixel(image, x, image.height() / 2), Palette::track())) ++n;
  return n;
}

QImage grabBar(MeterBar& bar) {
  bar.resize(178, MeterBar::kHeight);
  return bar.grab().toImage();
}

TEST(MeterBar, FillWidthFollowsTheLevel) {
  struct Case {
    float level;
    int width;
  };
  const std::vector<Case> cases{
      {-120, 0},   // no signal: the track only
      {-60, 0},    // exactly −60 dBFS: the track only
      {-59.9f, 5},  // the smallest signal is a round dot as wide as the bar is high
      {-30, 89},    // half way
      {0, 178},     // full
      {6, 178},     // above full scale stays full
  };
  for (const auto& c : cases) {
    MeterRig rig;
    rig.hold(c.level);
    MeterBar bar(rig.ticker, true, kKey, 1);
    EXPECT_NEAR(filledWidth(grabBar(bar)), c.width, 1) << c.level;
  }
}

TEST(MeterBar, AboveMinusThreeIsAmberElseGreen) {
  struct Case {
    float level;
    const QColor& color;
  };
  const std::vector<Case> cases{{-3, Palette::ok()}, {-2.9f, Palette::warning()}, {-20, Palette::ok()},
                                {0, Palette::warning()}};
  for (const auto& c : cases) {
    MeterRig rig;
    rig.hold(c.level);
    MeterBar bar(rig.ticker, true, kKey, 1);
    const QImage image = grabBar(bar);
    EXPECT_TRUE(same(pixel(image, 20, 2), c.color)) << c.level << " drew " << pixel(image, 20, 2).name().toStdString();
  }
}

TEST(MeterBar, ReadsItsOwnSideAndChannel) {
  MeterRig rig;
  rig.update({-120, -6}, {-12, -120});
  rig.update({-120, -6}, {-12, -120});
  MeterBar input1(rig.ticker, true, kKey, 1), input2(rig.ticker, true, kKey, 2);
  MeterBar output1(rig.ticker, false, kKey, 1), output3(rig.ticker, false, kKey, 3);
  MeterBar otherKey(rig.ticker, true, "no-such-device", 2);
  EXPECT_EQ(filledWidth(grabBar(input1)), 0);
  EXPECT_NEAR(filledWidth(grabBar(input2)), 160, 1);  // −6 dBFS: 54/60 of 178
  EXPECT_NEAR(filledWidth(grabBar(output1)), 142, 1);  // −12 dBFS: 48/60
  EXPECT_EQ(filledWidth(grabBar(output3)), 0);  // beyond the device's channels
  EXPECT_EQ(filledWidth(grabBar(otherKey)), 0);
}

TEST(MeterBar, GlidesFromThePreviousReadingOverOneInterval) {
  struct Case {
    float current, previous;
    double updatedAt, interval, now;
    float shown;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases{
      {-20, -40, 100, 0.05, 100.025, -30},  // half an interval
      {-20, -40, 100, 0.05, 100.05, -20},   // a full one
      {-20, -40, 100, 0.05, 101, -20},      // long after
      {-20, -40, 100, 0.05, 99, -40},       // before the update (a clock step back)
      {-20, -40, 100, nan, 100.025, -40},   // an interval that is not a number counts as 0
      {-7, -7, 100, 0.05, 100.01, -7},      // equal readings
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(MeterBar::displayedLevel(c.current, c.previous, c.updatedAt, c.interval, c.now), c.shown)
        << c.now;

  // The same through the store's timing: half an interval after −40 → −20 the fill is
  // that of −30 dBFS.
  MeterRig rig;
  rig.update({-40, -120});
  rig.update({-20, -120}, {-120, -120}, 50ms);
  rig.clock.advance(25ms);
  MeterBar bar(rig.ticker, true, kKey, 1);
  EXPECT_NEAR(filledWidth(grabBar(bar)), 89, 1);
  rig.clock.advance(25ms);
  EXPECT_NEAR(filledWidth(grabBar(bar)), 119, 1);  // −20 dBFS: 40/60
}

// A shown bar, so that update() turns into paint events.
struct ShownBar {
  MeterBar bar;
  ShownBar(MeterTicker& ticker) : bar(ticker, true, kKey, 1) {
    bar.resize(178, MeterBar::kHeight);
    bar.show();
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Draws caused by one tick.
  std::int64_t drawsOnTick(MeterTicker& ticker) {
    const auto before = meterDrawCount;
    ticker.tick();
    settle();
    return meterDrawCount - before;
  }
};

TEST(MeterBar, PausesInSilenceAndWakesWhenTheSignalReturns) {
  MeterRig rig;
  rig.hold(-120);
  ShownBar shown(rig.ticker);  // built while the channel is silent
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1) << "the empty track, once";
  EXPECT_TRUE(shown.bar.isPaused());
  rig.clock.advance(40ms);
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 0);

  rig.update({-10, -120});  // the signal returns on a steady system: the row is not rebuilt
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1);
  EXPECT_FALSE(shown.bar.isPaused());
  rig.clock.advance(40ms);
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1);

  // The held peak falls 2 dB per update; once both readings are below −59 it pauses.
  int updates = 0;
  while (!rig.store.isSilent(true, kKey, 1) && updates < 100) {
    rig.update({-120, -120});
    ++updates;
  }
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1) << "the empty track, once";
  EXPECT_TRUE(shown.bar.isPaused());
  rig.clock.advance(40ms);
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 0);
}

TEST(MeterBar, EmptiesItsTrackWhenItPausesInSilence) {
  MeterRig rig;
  rig.hold(-120);
  ShownBar shown(rig.ticker);
  rig.update({-57.5f, -120});
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1);
  // The held peak falls to just above the floor: the bar still draws a dot.
  rig.update({-120, -120});  // −59.5 after −57.5
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1);
  EXPECT_FALSE(shown.bar.isPaused());
  EXPECT_GE(filledWidth(grabBar(shown.bar)), 5);

  rig.update({-120, -120});  // −61.5 after −59.5: silent
  ASSERT_TRUE(rig.store.isSilent(true, kKey, 1));
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 1) << "one last drawing before the pause";
  EXPECT_TRUE(shown.bar.isPaused());
  EXPECT_EQ(filledWidth(grabBar(shown.bar)), 0) << "the paused bar shows the empty track";
  rig.clock.advance(40ms);
  EXPECT_EQ(shown.drawsOnTick(rig.ticker), 0);
}

TEST(MeterTicker, RunsAtTheMeterRateButNeverBelowTenHertz) {
  EXPECT_EQ(MeterTicker::meterRate(5), 10);
  EXPECT_EQ(MeterTicker::meterRate(-3), 10);
  EXPECT_EQ(MeterTicker::meterRate(10), 10);
  EXPECT_EQ(MeterTicker::meterRate(60), 60);

  MeterRig rig;
  EXPECT_FALSE(rig.ticker.isRunning());  // no views, no timer
  {
    MeterBar bar(rig.ticker, true, kKey, 1);
    EXPECT_TRUE(rig.ticker.isRunning());
    EXPECT_EQ(rig.ticker.viewCount(), 1u);
    rig.ticker.setHz(5);
    EXPECT_DOUBLE_EQ(rig.ticker.hz(), 10);
    rig.ticker.setHz(std::nan(""));
    EXPECT_DOUBLE_EQ(rig.ticker.hz(), 10);
    rig.ticker.setHz(1e6);  // a huge stored rate still leaves the event loop room
    EXPECT_GE(rig.ticker.interval(), 0.0);
  }
  EXPECT_EQ(rig.ticker.viewCount(), 0u);
  EXPECT_FALSE(rig.ticker.isRunning());
}

// On the real clock: the ticker's own timer redraws a live meter at about its rate.
TEST(MeterTicker, RedrawsLiveMetersOnTheSystemClock) {
  testing::testApp();
  MeterStore store(platform::Clock::system());
  MeterTicker ticker(store, 30);
  SupervisorDeviceState state;
  state.inputChannels = 1;
  auto feed = [&] { store.update({{kKey, AudioEngine::Meters{{-6}, {}}}}, {{kKey, state}}, {}, {}); };
  feed();
  feed();
  ShownBar shown(ticker);
  const auto before = meterDrawCount;
  const auto start = std::chrono::steady_clock::now();
  // About 9 ticks in 300 ms; ask for a few within a generous bound.
  const bool drew = testing::runEventsUntil([&] { return meterDrawCount - before >= 4; }, 5000);
  EXPECT_TRUE(drew);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);  // paced by the timer, not a busy loop
}

}  // namespace
}  // namespace vorlane::ui
