/*
 * MidiActivityDot registers with the meter ticker on construction and leaves it in its destructor.
 * tick limits redraws to about ten a second, and each paint asks isLit whether the store's
 * activity entry for uniqueID is under kLitFor.
 */
#include "ui/rows/midi_activity.h"

#include <QPainter>

#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"

namespace vorlane::ui {

MidiActivityDot::MidiActivityDot(MeterTicker& ticker, std::int32_t uniqueID, QWidget* parent)
    : QWidget(parent), ticker_(&ticker), uniqueID_(uniqueID) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSize, kSize);
  ticker.add(this);
}

MidiActivityDot::~MidiActivityDot() {
  if (ticker_) ticker_->remove(this);
}

bool MidiActivityDot::isLit(const MeterStore& meters, std::int32_t uniqueID) {
  const auto& activity = meters.midiActivity();
  const auto it = activity.find(uniqueID);
  // A source with no entry in the activity map stays unlit.
  return it != activity.end() && it->second < kLitFor;
}

void MidiActivityDot::tick(double now) {
  // Ticks may come faster than the dot's 10 Hz; a little allowance for timer jitter.
  if (now - lastDraw_ < kRedrawInterval * 0.9) return;
  lastDraw_ = now;
  update();
}

void MidiActivityDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Once the ticker is gone, the QPointer is null and the dot draws unlit.
  const bool lit = ticker_ && isLit(ticker_->meters(), uniqueID_);
  painter.setBrush(lit ? Palette::ok() : Palette::divider());
  painter.drawEllipse(QRectF(rect()));
}

}  // namespace vorlane::ui
