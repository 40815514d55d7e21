#include "ui/routing/meter_ticker.h"

#include <algorithm>
#include <cmath>

#include "ui/routing/meter_store.h"
#include "ui/routing/routing_model.h"

namespace vorlane::ui {
namespace {

// A stored rate in the thousands would ask for a zero interval, which Qt runs as
// "whenever idle": at least a millisecond apart.
int intervalMs(double hz) { return std::max(1, int(std::lround(1000 / hz))); }

}  // namespace

double MeterTicker::meterRate(std::int64_t configuredHz) { return std::max(double(configuredHz), kMinimumHz); }

MeterTicker& MeterTicker::of(RoutingModel& model, MeterStore& meters) {
  for (auto* existing : model.findChildren<MeterTicker*>(QString(), Qt::FindDirectChildrenOnly))
    if (&existing->meters() == &meters) return *existing;
  auto* ticker = new MeterTicker(meters, meterRate(model.snapshot().config.meterHz), &model);
  QObject::connect(&model, &RoutingModel::snapshotChanged, ticker,
                   [ticker, &model] { ticker->setHz(meterRate(model.snapshot().config.meterHz)); });
  return *ticker;
}

MeterTicker::MeterTicker(MeterStore& meters, double hz, QObject* parent)
    : QObject(parent), meters_(meters), hz_(std::max(hz, kMinimumHz)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs(hz_));
  connect(&timer_, &QTimer::timeout, this, &MeterTicker::tick);
}

void MeterTicker::setHz(double hz) {
  hz = std::isfinite(hz) ? std::max(hz, kMinimumHz) : kMinimumHz;
  if (hz == hz_) return;
  hz_ = hz;
  timer_.setInterval(intervalMs(hz_));
}

void MeterTicker::add(TickedView* view) {
  if (std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  views_.push_back(view);
  if (!timer_.isActive()) timer_.start();
}

void MeterTicker::remove(TickedView* view) {
  std::erase(views_, view);
  if (views_.empty()) timer_.stop();
}

void MeterTicker::tick() {
  const double now = meters_.clock().absoluteTime();
  // A view's tick only asks for a repaint, so the list cannot change under us; a copy
  // keeps that true should a view ever do more.
  const auto views = views_;
  for (TickedView* view : views) view->tick(now);
}

}  // namespace vorlane::ui
