#pragma once

// One side's channel controls in a chain row: the Mono/Stereo control, one cell per
// selected channel (its menu button and its meter) and, for an empty list on a device
// with channels, "Pick a channel". Updated in place: cells are added or dropped at the
// end, and a cell's meter is replaced only when it shows another channel.

#include <QWidget>
#include <string>
#include <vector>

#include "model/chain_source.h"
#include "ui/rows/chain_row.h"

class QLabel;
class QVBoxLayout;

namespace vorlane::ui {

class MeterBar;
namespace rowkit {
class MonoStereoControl;
class RowButton;
}  // namespace rowkit

class ChannelCell final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMenuWidth = 66;
  ChannelCell(ChainRow& row, ChainRow::Side side, size_t position, QWidget* parent = nullptr);

  void show(ChannelNumber channel, int count, const std::string& deviceKey, int meterIndex);
  rowkit::RowButton* menuButton() const { return button_; }
  QLabel* label() const { return label_; }
  MeterBar* meter() const { return meter_; }

 private:
  ChainRow& row_;
  ChainRow::Side side_;
  size_t position_;
  int count_ = 0;
  rowkit::RowButton* button_;
  QLabel* label_;
  MeterBar* meter_ = nullptr;
};

class ChannelPicker final : public QWidget {
  Q_OBJECT
 public:
  ChannelPicker(ChainRow& row, ChainRow::Side side, QWidget* parent = nullptr);

  // Shows `channels` of a device with `count` channels; meters read `deviceKey` at each
  // channel plus `offset`.
  void show(const std::vector<ChannelNumber>& channels, int count, const std::string& deviceKey, int offset);

  rowkit::MonoStereoControl* monoStereo() const { return monoStereo_; }
  const std::vector<ChannelCell*>& cells() const { return cells_; }
  rowkit::RowButton* pickButton() const { return pick_; }

 private:
  const std::vector<ChannelNumber>& builtList() const;

  ChainRow& row_;
  ChainRow::Side side_;
  rowkit::MonoStereoControl* monoStereo_;
  QVBoxLayout* cellLayout_;
  std::vector<ChannelCell*> cells_;
  rowkit::RowButton* pick_;
};

}  // namespace vorlane::ui
