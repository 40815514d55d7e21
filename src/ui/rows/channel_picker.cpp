/*
 * ChannelCell shows one channel as a fixed-width menu button labelled "in N" or "out N" beside a
 * level meter, and asks the row to open the channel menu for its position. ChannelPicker keeps one
 * cell per entry of the list it was last shown, plus a Mono/Stereo control and a "Pick a channel"
 * button. Neither control edits the display itself: each hands a new list to the row through
 * setChannels, and the picker changes only when show is called again.
 */
#include "ui/rows/channel_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/rows/chain_row_rules.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/meter_bar.h"

namespace vorlane::ui {

using namespace rowkit;

ChannelCell::ChannelCell(ChainRow& row, ChainRow::Side side, size_t position, QWidget* parent)
    : QWidget(parent), row_(row), side_(side), position_(position), button_(new RowButton(0, {}, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  label_ = button_->add(text({}, 13.75, QFont::Normal, Palette::text(), nullptr, true));
  button_->setFixedWidth(kMenuWidth);
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // count_ is read at click time, so the menu offers the channel count from the most recent show.
  connect(button_, &RowButton::clicked, this, [this] { row_.showChannelMenu(side_, position_, count_); });
  layout->addWidget(button_, 0, Qt::AlignVCenter);
}

void ChannelCell::show(ChannelNumber channel, int count, const std::string& deviceKey, int meterIndex) {
  count_ = count;
  const QString label = QString::fromStdString(rows::channelLabel(side_ == ChainRow::Side::input ? "in" : "out", channel));
  // Setting the text only when it differs spares a repaint on every show.
  if (label_->text() != label) label_->setText(label);
  const bool isInput = side_ == ChainRow::Side::input;
  // The meter is reused while it reads the same device key and index. Otherwise it is deleted and
  // a new MeterBar is made, which adds itself to the row's ticker and takes the width left beside
  // the 66-wide button.
  if (meter_ && meter_->deviceKey() == deviceKey && meter_->index() == meterIndex) return;
  delete meter_;
  meter_ = new MeterBar(row_.ticker(), isInput, deviceKey, meterIndex, this);
  static_cast<QHBoxLayout*>(layout())->addWidget(meter_, 1, Qt::AlignVCenter);
}

ChannelPicker::ChannelPicker(ChainRow& row, ChainRow::Side side, QWidget* parent)
    : QWidget(parent), row_(row), side_(side), monoStereo_(new MonoStereoControl(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(monoStereo_, 0, Qt::AlignHCenter);
  cellLayout_ = new QVBoxLayout;
  cellLayout_->setContentsMargins(0, 0, 0, 0);
  cellLayout_->setSpacing(6);
  layout->addLayout(cellLayout_);
  pick_ = new RowButton(0, {}, this);
  pick_->add(text("Pick a channel", 12.5, QFont::Normal, Palette::accent()));
  layout->addWidget(pick_, 0, Qt::AlignLeft);

  connect(monoStereo_, &MonoStereoControl::chosen, this,
          [this](bool stereo) { row_.setChannels(side_, rows::setStereo(builtList(), stereo)); });
  connect(pick_, &RowButton::clicked, this, [this] { row_.setChannels(side_, {1}); });
}

const std::vector<ChannelNumber>& ChannelPicker::builtList() const {
  // For the input side, inputChannelList gives an empty list for a MIDI source. The output side
  // reads the chain's outputChannels directly.
  return side_ == ChainRow::Side::input ? rows::inputChannelList(row_.chain()) : row_.chain().outputChannels;
}

void ChannelPicker::show(const std::vector<ChannelNumber>& channels, int count, const std::string& deviceKey,
                         int offset) {
  monoStereo_->setStereo(rows::isStereo(channels));
  // Cells are dropped and added only at the end, so the cells at lower positions keep their
  // meters. Each new cell takes its index as its position.
  while (cells_.size() > channels.size()) {
    delete cells_.back();
    cells_.pop_back();
  }
  while (cells_.size() < channels.size()) {
    cells_.push_back(new ChannelCell(row_, side_, cells_.size(), this));
    cellLayout_->addWidget(cells_.back());
  }
  for (size_t p = 0; p < channels.size(); ++p)
    cells_[p]->show(channels[p], count, deviceKey, int(channels[p]) + offset);
  // A device reporting no channels shows neither cells nor the pick button for an empty list.
  pick_->setVisible(channels.empty() && count >= 1);
}

}  // namespace vorlane::ui
