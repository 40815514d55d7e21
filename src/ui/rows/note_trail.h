#pragma once

// The notes of the last 4 seconds as dots drifting from the right edge to the left,
// higher notes higher, with a text line naming the latest note ("C♯4  v100  ch 1").
// Redrawn by the shared meter ticker at the meter rate, never paused.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "audio/midi/midi_input_router.h"
#include "ui/routing/meter_ticker.h"

class QPainter;

namespace vorlane::ui {

class MidiNoteTrail final : public QWidget, public TickedView {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;
  static constexpr int kTextBand = 14;
  static constexpr double kSpan = 4;  // seconds a note takes to cross

  // The pitch window over every listed note, whatever its age: three semitones of room
  // on each side, at least 14 semitones tall (growing upwards).
  struct PitchWindow {
    int lo = 0;
    int hi = 0;
    int span = 14;
  };
  static PitchWindow pitchWindow(const std::vector<MidiInputRouter::NoteEvent>& notes);
  // "no notes yet", or the last note's name, velocity and 1-based channel.
  static QString textLine(const std::vector<MidiInputRouter::NoteEvent>& notes);
  // One drawn note: its centre, diameter and opacity; none when it is too old or new.
  struct Dot {
    QPointF centre;
    qreal diameter = 0;
    qreal opacity = 0;
  };
  static std::optional<Dot> dot(const MidiInputRouter::NoteEvent& note, const PitchWindow& window, qreal w,
                                qreal plotHeight, double now);

  explicit MidiNoteTrail(MeterTicker& ticker, QWidget* parent = nullptr);
  ~MidiNoteTrail() override;

  static void draw(QPainter& painter, qreal w, qreal h, const std::vector<MidiInputRouter::NoteEvent>& notes,
                   double now);

  void tick(double now) override;
  QSize sizeHint() const override { return {250, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<MeterTicker> ticker_;
  double lastDraw_ = -1e300;
};

}  // namespace vorlane::ui
