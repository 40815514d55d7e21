#pragma once

// The "OUTPUT" column of a chain row: the output-device button, Mono/Stereo and the
// output channels with their meters, and the gain slider with its value.

#include <QWidget>

class QLabel;
class QSlider;

namespace vorlane::ui {

class ChainRow;
class ChannelPicker;
namespace rowkit {
class RowButton;
}

class OutputColumn final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 250;
  // The slider works in hundredths of a decibel over −40 … +12 dB.
  static constexpr int kSliderScale = 100;
  static constexpr int kMinGainDb = -40;
  static constexpr int kMaxGainDb = 12;

  explicit OutputColumn(ChainRow& row, QWidget* parent = nullptr);
  void refresh();

  rowkit::RowButton* deviceButton() const { return deviceButton_; }
  QLabel* deviceLabel() const { return deviceLabel_; }
  ChannelPicker* channels() const { return channels_; }
  QSlider* gainSlider() const { return gain_; }
  QLabel* gainText() const { return gainText_; }

 private:
  ChainRow& row_;
  rowkit::RowButton* deviceButton_;
  QLabel* deviceLabel_;
  ChannelPicker* channels_;
  QSlider* gain_;
  QLabel* gainText_;
};

}  // namespace vorlane::ui
