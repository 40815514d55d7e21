// The MIDI activity dot and the note trail: when the dot lights, the trail's pitch
// window, where each note is drawn, and the text line naming the latest note.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <chrono>
#include <cmath>
#include <limits>

#include "../qt_test_app.h"
#include "platform/clock.h"
#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"
#include "ui/routing/meter_ticker.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/midi_activity.h"
#include "ui/rows/note_trail.h"
#include "widget_probes.h"

namespace vorlane::ui {
namespace {

using Note = MidiInputRouter::NoteEvent;

struct MidiRig {
  platform::ManualClock clock;
  MeterStore store{clock};
  MeterTicker ticker{store, 30};
  MidiRig() { testing::testApp(); }
  void feed(std::map<std::int32_t, double> activity, std::vector<Note> notes = {}) {
    store.update({}, {}, std::move(activity), std::move(notes));
  }
};

using testing::same;

TEST(MidiActivityDot, LitForFourTenthsOfASecondAfterAPacket) {
  const double never = std::numeric_limits<double>::infinity();
  struct Case {
    std::map<std::int32_t, double> activity;
    bool lit;
  };
  const std::vector<Case> cases{
      {{{7, 0.0}}, true}, {{{7, 0.39}}, true}, {{{7, 0.4}}, false},
      {{{7, never}}, false}, {{}, false}, {{{8, 0.1}}, false},  // another source
  };
  for (const auto& c : cases) {
    MidiRig rig;
    rig.feed(c.activity);
    EXPECT_EQ(MidiActivityDot::isLit(rig.store, 7), c.lit);
    MidiActivityDot dot(rig.ticker, 7);
    const QImage image = dot.grab().toImage();
    EXPECT_EQ(image.size(), QSize(6, 6));
    EXPECT_TRUE(same(image.pixelColor(3, 3), c.lit ? Palette::ok() : Palette::divider()));
  }
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(MidiActivityDot, RedrawsAtMostTenTimesASecondAndNeverPauses) {
  using namespace std::chrono_literals;
  MidiRig rig;
  rig.feed({});  // never seen: dark, but still redrawn
  MidiActivityDot dot(rig.ticker, 7);
  PaintCounter counter;
  dot.installEventFilter(&counter);
  dot.show();
  QCoreApplication::processEvents();
  auto paintsOnTick = [&] {
    const int before = counter.paints;
    rig.ticker.tick();
    QCoreApplication::processEvents();
    return counter.paints - before;
  };
  EXPECT_EQ(paintsOnTick(), 1);
  rig.clock.advance(50ms);
  EXPECT_EQ(paintsOnTick(), 0);  // the ticker runs at 30 Hz, the dot at 10
  rig.clock.advance(50ms);
  EXPECT_EQ(paintsOnTick(), 1);
  rig.clock.advance(100ms);
  EXPECT_EQ(paintsOnTick(), 1);
}

TEST(MidiNoteTrail, PitchWindowCoversEveryNoteWithRoomAndAMinimumSpan) {
  struct Case {
    std::vector<int> notes;
    int lo, hi, span;
  };
  const std::vector<Case> cases{
      {{60}, 57, 63, 14},
      {{40, 80}, 37, 83, 46},
      {{60, 62, 64}, 57, 67, 14},  // narrow: lo stays, the window grows upwards
      {{0, 127}, -3, 130, 133},
  };
  for (const auto& c : cases) {
    std::vector<Note> notes;
    for (int n : c.notes) notes.push_back(Note{std::uint8_t(n), 100, 0, 0});
    const auto w = MidiNoteTrail::pitchWindow(notes);
    EXPECT_EQ(w.lo, c.lo);
    EXPECT_EQ(w.hi, c.hi);
    EXPECT_EQ(w.span, c.span);
  }
}

TEST(MidiNoteTrail, NotesDriftLeftAndFadeOverFourSeconds) {
  const MidiNoteTrail::PitchWindow window{57, 63, 14};
  const double now = 1000;
  // Arrived this instant, full velocity: at the right edge, opaque, 7.5 across.
  auto d = MidiNoteTrail::dot(Note{60, 127, 0, now}, window, 200, 30, now);
  ASSERT_TRUE(d);
  EXPECT_DOUBLE_EQ(d->centre.x(), 200);
  EXPECT_DOUBLE_EQ(d->opacity, 1.0);
  EXPECT_DOUBLE_EQ(d->diameter, 7.5);
  EXPECT_DOUBLE_EQ(d->centre.y(), (1 - 3.0 / 14) * 30);
  // Two seconds old: half way across at 0.6 opacity.
  d = MidiNoteTrail::dot(Note{60, 0, 0, now - 2}, window, 200, 30, now);
  ASSERT_TRUE(d);
  EXPECT_DOUBLE_EQ(d->centre.x(), 100);
  EXPECT_DOUBLE_EQ(d->opacity, 0.6);
  EXPECT_DOUBLE_EQ(d->diameter, 2.5);
  // Too old, or from the future (a clock that stepped back): not drawn.
  EXPECT_FALSE(MidiNoteTrail::dot(Note{60, 100, 0, now - 4.5}, window, 200, 30, now));
  EXPECT_FALSE(MidiNoteTrail::dot(Note{60, 100, 0, now + 0.1}, window, 200, 30, now));
}

TEST(MidiNoteTrail, TextLineNamesTheLastNote) {
  EXPECT_EQ(MidiNoteTrail::textLine({}), "no notes yet");
  EXPECT_EQ(MidiNoteTrail::textLine({Note{40, 5, 3, 0}, Note{61, 100, 0, 0}}), "C\u266F4  v100  ch 1");
  // An old note that is no longer drawn still names the line when it is the last.
  EXPECT_EQ(MidiNoteTrail::textLine({Note{69, 127, 15, -10}}), "A4  v127  ch 16");
}

TEST(MidiNoteTrail, DrawsTheTrackAndTheNotesOnIt) {
  MidiRig rig;
  MidiNoteTrail empty(rig.ticker);
  empty.resize(200, MidiNoteTrail::kHeight);
  QImage image = empty.grab().toImage();
  EXPECT_EQ(image.height(), 44);
  EXPECT_TRUE(same(image.pixelColor(190, 15), Palette::track()));

  const double now = rig.clock.absoluteTime();
  rig.feed({}, {Note{60, 127, 0, now}});
  MidiNoteTrail trail(rig.ticker);
  trail.resize(200, MidiNoteTrail::kHeight);
  const auto before = meterDrawCount;
  image = trail.grab().toImage();
  EXPECT_EQ(meterDrawCount - before, 1);
  // The newest note sits at the right edge, 3/14 of the plot below its top... in accent.
  const int y = int((1 - 3.0 / 14) * 30);
  EXPECT_TRUE(same(image.pixelColor(197, y), Palette::accent())) << image.pixelColor(197, y).name().toStdString();
  EXPECT_TRUE(same(image.pixelColor(100, y), Palette::track()));
}

}  // namespace
}  // namespace vorlane::ui
