/*
 * Builds the PLUGIN column of a chain row and refreshes it from the chain and the row's status.
 * The constructor wires each button to a row action: the plugin button opens the editor, the
 * chevron chooser opens the plugin menu, the sound button opens the presets, and the range button
 * opens the range menu. On each call, refresh decides which of the sound, range and patch-state
 * parts are visible. It changes colours, symbols and labels only when they differ from what is
 * shown. It needs the row's chain, status and model to be readable whenever it runs.
 */
#include "ui/rows/plugin_column.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/elided_label.h"
#include "ui/common/palette.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row.h"
#include "ui/rows/chain_row_rules.h"
#include "ui/rows/chain_row_widgets.h"

namespace vorlane::ui {

using namespace rowkit;

namespace {

// Setting only text that differs avoids a needless setText, and the repaint that comes with it, on
// every refresh.
void setText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

PluginColumn::PluginColumn(ChainRow& row, QWidget* parent) : QWidget(parent), row_(row) {
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(text("PLUGIN", 11.25, QFont::DemiBold, Palette::secondaryText()));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  pluginButton_ = new RowButton(5, QMargins(8, 5, 8, 5), this);
  pluginButton_->setFill(Palette::track(), 6);
  pluginSymbol_ = pluginButton_->add(symbol("puzzlepiece.extension", 12.5, Palette::secondaryText()));
  pluginLabel_ = pluginButton_->add(elidedText({}, 15, QFont::Medium, Palette::secondaryText()));
  // The Maximum policy lets the button shrink below its hint, so a long elided name is cut instead
  // of pushing the chooser out of the fixed-width column.
  pluginButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(pluginButton_, &RowButton::clicked, this, [this] { row_.openEditor(); });
  buttons->addWidget(pluginButton_, 0, Qt::AlignVCenter);
  chooser_ = new RowButton(0, QMargins(5, 6, 5, 6), this);
  chooser_->add(symbol("chevron.down", 8.75, Palette::secondaryText(), 0.8));
  connect(chooser_, &RowButton::clicked, this, [this] { row_.showPluginMenu(); });
  buttons->addWidget(chooser_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  soundButton_ = new RowButton(4, {}, this);
  soundButton_->add(symbol("square.stack.3d.up", 11.25, Palette::secondaryText()));
  soundLabel_ = soundButton_->add(elidedText({}, 12.5, QFont::Normal, Palette::secondaryText()));
  soundButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  soundButton_->add(symbol("chevron.down", 8.75, Palette::secondaryText(), 0.8));
  connect(soundButton_, &RowButton::clicked, this, [this] { row_.showPresets(); });
  layout->addWidget(soundButton_, 0, Qt::AlignLeft);

  rangeButton_ = new RowButton(4, {}, this);
  rangeButton_->add(symbol("waveform.path.ecg", 11.25, Palette::secondaryText()));
  rangeLabel_ = rangeButton_->add(text({}, 12.5, QFont::Normal, Palette::secondaryText()));
  connect(rangeButton_, &RowButton::clicked, this, [this] { row_.showRangeMenu(); });
  layout->addWidget(rangeButton_, 0, Qt::AlignLeft);

  patchState_ = text({}, 11.25, QFont::Normal, Palette::secondaryText(), this);
  layout->addWidget(patchState_);
}

void PluginColumn::refresh() {
  const Chain& chain = row_.chain();
  const auto& status = row_.status();
  // loaded needs three things: the chain names a plugin, a status exists, and the status reports
  // the plugin loaded. It picks only the symbol and tooltip, because the button calls openEditor
  // either way.
  const bool loaded = chain.plugin && status && status->pluginLoaded;

  // Any chosen plugin, loaded or not, is drawn in the accent colour. "None (wire)" stays in the
  // secondary colour.
  const QColor& color = chain.plugin ? Palette::accent() : Palette::secondaryText();
  setSymbol(pluginSymbol_, loaded ? "slider.horizontal.3" : "puzzlepiece.extension", 12.5, color);
  setText(pluginLabel_, chain.plugin ? qs(*chain.plugin) : QString("None (wire)"));
  if (textColor(pluginLabel_) != color) setTextColor(pluginLabel_, color);
  const QString name = qs(chain.name);
  // Dereferencing chain.plugin here is covered by loaded, which cannot be true without it.
  pluginButton_->setToolTip(loaded ? "Open " + qs(*chain.plugin) + " settings for " + name
                                   : "Choose a plugin for " + name);
  chooser_->setToolTip("Change the plugin for " + name);

  // The sound button appears only when the status carries a plugin name. Its label is then the
  // active preset, or "No sound" when there is none.
  const bool sound = status && status->pluginName;
  soundButton_->setVisible(sound);
  if (sound) {
    soundButton_->setToolTip("Sound for every " + qs(*status->pluginName) + " chain");
    setText(soundLabel_, status->activePreset ? qs(*status->activePreset) : QString("No sound"));
  }

  // The Range menu is offered only for chains whose id the model lists as range-capable.
  const bool range = row_.model().rangeCapable().count(chain.id) > 0;
  rangeButton_->setVisible(range);
  if (range) setText(rangeLabel_, qs(rows::rangeName(row_.model().vocalRange(chain))));

  // The patch line needs both a plugin and a status. It is hidden otherwise, and also whenever
  // rows::patchState returns none.
  const auto patch = chain.plugin && status ? rows::patchState(status->hasPatch, status->pluginLoaded) : std::nullopt;
  patchState_->setVisible(patch.has_value());
  if (patch) {
    setText(patchState_, qs(patch->text));
    // A warning patch state switches the line to the warning colour, and otherwise it goes back to
    // the secondary colour.
    const QColor& patchColor = patch->warning ? Palette::warning() : Palette::secondaryText();
    if (textColor(patchState_) != patchColor) setTextColor(patchState_, patchColor);
  }
}

}  // namespace vorlane::ui
