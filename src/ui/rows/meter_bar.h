#pragma once

// The level of one input or output channel as a thin bar that glides between the
// meter store's updates. It redraws on the shared meter ticker at the meter rate and
// pauses while the channel is silent, showing the empty track; silence is judged afresh
// on every tick, so a paused bar wakes as soon as the signal returns.

#include <QPointer>
#include <QWidget>
#include <string>

#include "ui/routing/meter_ticker.h"

class QPainter;

namespace vorlane::ui {

class MeterBar final : public QWidget, public TickedView {
  Q_OBJECT
 public:
  static constexpr int kHeight = 5;
  static constexpr float kFloorDb = -60;  // the left end of the bar
  static constexpr float kHotDb = -3;     // above this the fill turns amber

  MeterBar(MeterTicker& ticker, bool isInput, std::string deviceKey, int index, QWidget* parent = nullptr);
  ~MeterBar() override;

  bool isInput() const { return isInput_; }
  const std::string& deviceKey() const { return deviceKey_; }
  int index() const { return index_; }
  // Whether the last tick found the channel silent (no redraws until it is not).
  bool isPaused() const { return paused_; }

  // The level shown at `now`: the previous reading moving to the current one over one
  // update interval.
  static float displayedLevel(float current, float previous, double updatedAt, double updateInterval, double now);
  // Draws the track and, above −60 dBFS, the fill for `level` into w × h.
  static void draw(QPainter& painter, qreal w, qreal h, float level);

  void tick(double now) override;
  QSize sizeHint() const override { return {178, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<MeterTicker> ticker_;
  bool isInput_;
  std::string deviceKey_;
  int index_;
  bool paused_ = false;
  double lastDraw_ = -1e300;
};

}  // namespace vorlane::ui
