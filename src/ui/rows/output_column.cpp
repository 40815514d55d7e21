/*
 * Builds the OUTPUT column of a chain row and keeps it in step with the row's chain. The
 * constructor lays out the heading, a device button that opens the row's output-device menu, a
 * ChannelPicker for the output side, and the gain slider with its value label. Every slider move
 * goes straight to the row through setGain. refresh reads the chain and the row's device state and
 * touches only widgets whose shown value differs, so calling it often costs little.
 */
#include "ui/rows/output_column.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/common/palette.h"
#include "ui/common/wheel_guard.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row.h"
#include "ui/rows/chain_row_rules.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/channel_picker.h"

namespace vorlane::ui {

using namespace rowkit;

OutputColumn::OutputColumn(ChainRow& row, QWidget* parent) : QWidget(parent), row_(row) {
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(text("OUTPUT", 11.25, QFont::DemiBold, Palette::secondaryText()));

  deviceButton_ = new RowButton(4, {}, this);
  deviceButton_->setToolTip("Device this chain writes to");
  deviceButton_->add(symbol("hifispeaker", 11.25, Palette::secondaryText()));
  deviceLabel_ = deviceButton_->add(text({}, 12.5, QFont::Normal, Palette::secondaryText()));
  deviceButton_->add(symbol("chevron.down", 8.75, Palette::secondaryText(), 0.8));
  connect(deviceButton_, &RowButton::clicked, this, [this] { row_.showOutputDeviceMenu(); });
  layout->addWidget(deviceButton_, 0, Qt::AlignLeft);

  channels_ = new ChannelPicker(row_, ChainRow::Side::output, this);
  layout->addWidget(channels_);

  auto* gainRow = new QHBoxLayout;
  gainRow->setSpacing(8);
  gainRow->addWidget(text("gain", 11.25, QFont::Normal, Palette::secondaryText()), 0, Qt::AlignVCenter);
  gain_ = new QSlider(Qt::Horizontal, this);
  // In slider units the range is −4000 … 1200. A single step is 50 (0.5 dB) and a page step is 300
  // (3 dB).
  gain_->setRange(kMinGainDb * kSliderScale, kMaxGainDb * kSliderScale);
  gain_->setSingleStep(kSliderScale / 2);
  gain_->setPageStep(kSliderScale * 3);
  gain_->setAttribute(Qt::WA_MacSmallSize);
  WheelGuard::apply(gain_);  // scrolling the list past it leaves the gain alone
  gainRow->addWidget(gain_, 1, Qt::AlignVCenter);
  gainText_ = text({}, 12.5, QFont::Normal, Palette::text(), this, true);
  // 58 wide, or as wide as the widest value in this font, so no value is ever cut.
  gainText_->setFixedWidth(std::max(58, gainText_->fontMetrics().horizontalAdvance("-40.0 dB") + 2));
  gainText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  gainRow->addWidget(gainText_, 0, Qt::AlignVCenter);
  layout->addLayout(gainRow);
  // Every movement hands the gain on; values set from the chain are not movements.
  connect(gain_, &QSlider::valueChanged, this,
          [this](int value) { row_.setGain(double(value) / kSliderScale); });
}

void OutputColumn::refresh() {
  const Chain& chain = row_.chain();
  const QString device = chain.deviceName.empty() ? QString("Pick device") : QString::fromStdString(chain.deviceName);
  if (deviceLabel_->text() != device) deviceLabel_->setText(device);
  const auto state = row_.deviceState();
  // Without device state the picker is told the device has 0 channels and an offset of 0.
  channels_->show(chain.outputChannels, state ? state->outputChannels : 0, chain.deviceKey(),
                  state ? state->outputOffset : 0);
  // A slider being dragged stays under the hand; it shows the chain once let go.
  if (!gain_->isSliderDown()) {
    // The chain's dB value is rounded to the nearest hundredth, so −6.254 dB gives −625. A NaN or
    // infinite gain puts the slider at 0, which is 0 dB, and QSlider holds any value outside its
    // range at the nearer end.
    const int position = std::isfinite(chain.gainDb) ? int(std::lround(double(chain.gainDb) * kSliderScale)) : 0;
    if (gain_->value() != position) {
      // Blocking signals keeps this set from firing valueChanged, which would send the same gain
      // back through setGain.
      const QSignalBlocker quiet(gain_);
      gain_->setValue(position);
    }
  }
  // The label follows the chain's gain, not the slider position, and it is updated even while the
  // slider is held.
  const QString value = QString::fromStdString(rows::gainText(chain.gainDb));
  if (gainText_->text() != value) gainText_->setText(value);
}

}  // namespace vorlane::ui
