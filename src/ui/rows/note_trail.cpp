/*
 * Draws recent MIDI notes from the meter store as fading dots on a rounded track, with a text line
 * about the newest note underneath. On each paint, pitchWindow fits the vertical scale to the
 * lowest and highest note, dot places every note by age along x and by pitch along y, and textLine
 * describes the last note. The static helpers take plain values rather than the widget. The widget
 * joins the ticker, throttles redraws in tick and counts each paint in meterDrawCount.
 */
#include "ui/rows/note_trail.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row_rules.h"

namespace vorlane::ui {

MidiNoteTrail::PitchWindow MidiNoteTrail::pitchWindow(const std::vector<MidiInputRouter::NoteEvent>& notes) {
  PitchWindow window;
  // With no notes the default window is returned; draw does not use it then.
  if (notes.empty()) return window;
  const auto [low, high] = std::minmax_element(notes.begin(), notes.end(),
                                               [](const auto& a, const auto& b) { return a.note < b.note; });
  window.lo = int(low->note) - 3;
  window.hi = int(high->note) + 3;
  // The window is padded by 3 on each side, with a span of at least 14. Notes 60 and 64 give lo
  // 57, hi 67 and a span of max(10, 14) = 14.
  window.span = std::max(window.hi - window.lo, 14);
  return window;
}

QString MidiNoteTrail::textLine(const std::vector<MidiInputRouter::NoteEvent>& notes) {
  if (notes.empty()) return QStringLiteral("no notes yet");
  const auto& last = notes.back();
  // The channel is printed one-based: note 60, velocity 100 on channel 0 reads "C4  v100  ch 1".
  return QString::fromStdString(rows::midiNoteName(last.note) + "  v" + std::to_string(last.velocity) + "  ch " +
                                std::to_string(int(last.channel) + 1));
}

std::optional<MidiNoteTrail::Dot> MidiNoteTrail::dot(const MidiInputRouter::NoteEvent& note,
                                                     const PitchWindow& window, qreal w, qreal plotHeight,
                                                     double now) {
  const double age = now - note.at;
  // Notes whose age is negative or above kSpan are skipped, and the negated test also skips a NaN
  // age.
  if (!(age >= 0 && age <= kSpan)) return std::nullopt;
  const double fade = 1 - age / kSpan;
  Dot d;
  // Velocity 0 gives a 2.5 diameter and 127 gives 7.5.
  d.diameter = 2.5 + 5.0 * note.velocity / 127.0;
  // A note of age 0 sits at x = w, and one of age kSpan sits at x = 0. In the 57…67 window with
  // span 14, note 64 lands at (1 − 7/14) = half the plot height.
  d.centre = QPointF(w * fade, (1 - double(int(note.note) - window.lo) / window.span) * plotHeight);
  d.opacity = 0.2 + 0.8 * fade;
  return d;
}

MidiNoteTrail::MidiNoteTrail(MeterTicker& ticker, QWidget* parent) : QWidget(parent), ticker_(&ticker) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ticker.add(this);
}

MidiNoteTrail::~MidiNoteTrail() {
  if (ticker_) ticker_->remove(this);
}

void MidiNoteTrail::draw(QPainter& painter, qreal w, qreal h, const std::vector<MidiInputRouter::NoteEvent>& notes,
                         double now) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The bottom kTextBand of the height is left for the text line.
  const qreal plot = h - kTextBand;
  QPainterPath track;
  track.addRoundedRect(QRectF(0, 0, w, plot), 4, 4);
  painter.fillPath(track, Palette::track());
  if (!notes.empty()) {
    const PitchWindow window = pitchWindow(notes);
    for (const auto& note : notes) {  // later notes over earlier ones
      const auto d = dot(note, window, w, plot, now);
      if (!d) continue;
      painter.setBrush(Palette::withOpacity(Palette::accent(), d->opacity));
      painter.drawEllipse(d->centre, d->diameter / 2, d->diameter / 2);
    }
  }
  QFont font = Palette::font(11.25, QFont::Normal, true);
  font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  painter.setFont(font);
  painter.setPen(Palette::secondaryText());
  // The text's bottom-left corner at (1, h − 5).
  painter.drawText(QPointF(1, h - 5 - QFontMetricsF(font).descent()), textLine(notes));
}

void MidiNoteTrail::tick(double now) {
  // The update is skipped if the last paint was less than half a ticker interval ago. Unlike the
  // meter bar, the trail has no silent pause.
  if (ticker_ && now - lastDraw_ < ticker_->interval() * 0.5) return;
  update();
}

void MidiNoteTrail::paintEvent(QPaintEvent*) {
  ++meterDrawCount;
  QPainter painter(this);
  // Without a ticker, an empty list is drawn, so the text reads "no notes yet".
  const double now = ticker_ ? ticker_->meters().clock().absoluteTime() : 0;
  lastDraw_ = now;
  // A static empty list keeps the reference passed to draw valid when there is no store.
  static const std::vector<MidiInputRouter::NoteEvent> none;
  draw(painter, width(), height(), ticker_ ? ticker_->meters().notes() : none, now);
}

}  // namespace vorlane::ui
