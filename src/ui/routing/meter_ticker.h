#pragma once

// The one timer that redraws every live view of the routing window's rows: meter bars,
// MIDI activity dots and note trails. It fires at the configured meter rate (at least
// 10 Hz) and hands each view the meter store's time; each view decides for itself
// whether to redraw. One timer for all views keeps dozens of channels cheap.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <vector>

namespace vorlane::ui {

class MeterStore;
class RoutingModel;

// A view the ticker drives.
class TickedView {
 public:
  virtual ~TickedView() = default;
  // `now` is absolute time on the meter store's clock.
  virtual void tick(double now) = 0;
};

class MeterTicker final : public QObject {
  Q_OBJECT
 public:
  static constexpr double kMinimumHz = 10;

  // The rate the views redraw at for a configured meter rate: never below 10 Hz.
  static double meterRate(std::int64_t configuredHz);

  // The model's ticker for `meters`, made on first use as the model's child, following
  // the configured meter rate of each published snapshot.
  static MeterTicker& of(RoutingModel& model, MeterStore& meters);

  MeterTicker(MeterStore& meters, double hz, QObject* parent = nullptr);

  MeterStore& meters() const { return meters_; }
  double hz() const { return hz_; }
  // Seconds between ticks.
  double interval() const { return 1.0 / hz_; }
  void setHz(double hz);

  // Views register while they exist; the timer runs only while there is one.
  void add(TickedView* view);
  void remove(TickedView* view);
  size_t viewCount() const { return views_.size(); }
  bool isRunning() const { return timer_.isActive(); }

  // One tick at the store's current time (the timer's action; tests call it directly).
  void tick();

 private:
  MeterStore& meters_;
  double hz_;
  QTimer timer_;
  std::vector<TickedView*> views_;
};

}  // namespace vorlane::ui
