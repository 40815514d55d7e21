#include "ui/rows/meter_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"
#include "ui/routing/routing_model.h"

namespace vorlane::ui {

MeterBar::MeterBar(MeterTicker& ticker, bool isInput, std::string deviceKey, int index, QWidget* parent)
    : QWidget(parent), ticker_(&ticker), isInput_(isInput), deviceKey_(std::move(deviceKey)), index_(index) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ticker.add(this);
}

MeterBar::~MeterBar() {
  if (ticker_) ticker_->remove(this);
}

float MeterBar::displayedLevel(float current, float previous, double updatedAt, double updateInterval, double now) {
  if (current == previous) return current;
  double t = (now - updatedAt) / updateInterval;
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  return previous + (current - previous) * float(t);
}

void MeterBar::draw(QPainter& painter, qreal w, qreal h, float level) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const qreal radius = h / 2;
  QPainterPath track;
  track.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
  painter.fillPath(track, Palette::track());
  double f = (std::max(double(level), double(kFloorDb)) - kFloorDb) / -kFloorDb;
  if (!(f > 0)) return;  // at or below −60 dBFS (or not a number): the track only
  f = std::min(f, 1.0);
  QPainterPath fill;
  fill.addRoundedRect(QRectF(0, 0, std::max(w * f, h), h), radius, radius);
  painter.fillPath(fill, level > kHotDb ? Palette::warning() : Palette::ok());
}

void MeterBar::tick(double now) {
  if (!ticker_) return;
  const bool silent = ticker_->meters().isSilent(isInput_, deviceKey_, index_);
  if (silent) {
    // The last levels before silence still sit just above the floor; one more drawing
    // empties the bar, and then it keeps that drawing while paused.
    if (!paused_) {
      paused_ = true;
      update();
    }
    return;
  }
  paused_ = false;
  // The ticker runs at the bar's rate; the allowance keeps a tick that comes a little
  // early from skipping a frame.
  if (now - lastDraw_ < ticker_->interval() * 0.5) return;
  update();
}

void MeterBar::paintEvent(QPaintEvent*) {
  ++meterDrawCount;
  QPainter painter(this);
  if (!ticker_ || paused_) {
    draw(painter, width(), height(), MeterStore::kFloor);
    return;
  }
  const MeterStore& store = ticker_->meters();
  const double now = store.clock().absoluteTime();
  lastDraw_ = now;
  const auto& current = isInput_ ? store.input() : store.output();
  const auto& previous = isInput_ ? store.previousInput() : store.previousOutput();
  const float level = displayedLevel(MeterStore::level(current, deviceKey_, index_),
                                     MeterStore::level(previous, deviceKey_, index_), store.updatedAt(),
                                     store.updateInterval(), now);
  draw(painter, width(), height(), level);
}

}  // namespace vorlane::ui
