#pragma once

// A 6 × 6 dot that lights while a MIDI source is sending: green when its last packet
// came less than 0.4 s ago, the divider grey otherwise. Redrawn by the shared meter
// ticker at most every 0.1 s, never paused.

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "ui/routing/meter_ticker.h"

namespace vorlane::ui {

class MeterStore;

class MidiActivityDot final : public QWidget, public TickedView {
  Q_OBJECT
 public:
  static constexpr int kSize = 6;
  static constexpr double kRedrawInterval = 0.1;
  static constexpr double kLitFor = 0.4;

  MidiActivityDot(MeterTicker& ticker, std::int32_t uniqueID, QWidget* parent = nullptr);
  ~MidiActivityDot() override;

  std::int32_t uniqueID() const { return uniqueID_; }
  // Whether the store says the source sent within the last 0.4 s.
  static bool isLit(const MeterStore& meters, std::int32_t uniqueID);

  void tick(double now) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<MeterTicker> ticker_;
  std::int32_t uniqueID_;
  double lastDraw_ = -1e300;
};

}  // namespace vorlane::ui
