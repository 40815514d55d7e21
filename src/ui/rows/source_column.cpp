/*
 * Builds the SOURCE column of a chain row, which shows either audio input parts or MIDI source
 * rows depending on the chain's source. refresh builds each part the first time it is needed and
 * then keeps it, so after the chain changes kind both parts may exist with only one visible. The
 * MIDI part holds one MidiSourceRow per present source, one per chosen source that is absent, a
 * note trail while any source is chosen, and a "No MIDI sources" label. Checkbox clicks go to the
 * row through setMidiSources, and the boxes show the chain's choice again on the next refresh.
 */
#include "ui/rows/source_column.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/palette.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row.h"
#include "ui/rows/chain_row_rules.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/channel_picker.h"
#include "ui/rows/midi_activity.h"
#include "ui/rows/note_trail.h"

namespace vorlane::ui {

using namespace rowkit;

namespace {

}  // namespace

MidiSourceRow::MidiSourceRow(ChainRow& row, const std::string& name, std::optional<std::int32_t> uniqueID,
                             QWidget* parent)
    : QWidget(parent), row_(row), name_(name), uniqueID_(uniqueID), check_(new QCheckBox(qs(name), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  check_->setFont(rowkit::font(13.75));
  QPalette p = check_->palette();
  // An offline source is drawn in the idle colour and a present one in the normal text colour.
  p.setColor(QPalette::WindowText, uniqueID_ ? Palette::text() : Palette::idle());
  check_->setPalette(p);
  layout->addWidget(check_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  layout->addSpacing(4);
  // An offline row is always checked, since it exists only because the chain names it. It carries
  // an "offline" tag instead of an activity dot.
  if (!uniqueID_) {
    check_->setChecked(true);
    layout->addWidget(text("offline", 11.25, QFont::Normal, Palette::idle()), 0, Qt::AlignVCenter);
  }
  connect(check_, &QCheckBox::clicked, this, [this](bool on) {
    // Qt has already toggled the box. A present source is put back to its previous state and an
    // offline one stays checked, so the box changes only when refresh shows the chain's new
    // choice. Clicking an offline row always sends false, which drops that name.
    show(!uniqueID_ || !on);  // shows the published state until the edit comes back
    row_.setMidiSources(name_, uniqueID_ ? on : false);
  });
}

void MidiSourceRow::show(bool checked) {
  // Offline rows ignore the requested state and never get a dot.
  if (!uniqueID_) checked = true;
  if (check_->isChecked() != checked) check_->setChecked(checked);
  if (!uniqueID_) return;
  if (checked && !dot_) {
    // The dot exists only while the row is checked. It is appended after the stretch, so it sits
    // at the row's right end, and unchecking deletes it.
    dot_ = new MidiActivityDot(row_.ticker(), *uniqueID_, this);
    layout()->addWidget(dot_);
  } else if (!checked && dot_) {
    delete dot_;
    dot_ = nullptr;
  }
}

SourceColumn::SourceColumn(ChainRow& row, QWidget* parent) : QWidget(parent), row_(row) {
  setFixedWidth(kWidth);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);
  layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout_->addWidget(text("SOURCE", 11.25, QFont::DemiBold, Palette::secondaryText()));
}

void SourceColumn::buildAudio() {
  audio_ = new QWidget(this);
  auto* stack = new QVBoxLayout(audio_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  deviceButton_ = new RowButton(4, {}, audio_);
  deviceButton_->setToolTip("Device this chain reads from");
  deviceButton_->add(symbol("mic", 11.25, Palette::secondaryText()));
  deviceLabel_ = deviceButton_->add(text({}, 12.5, QFont::Normal, Palette::secondaryText()));
  deviceButton_->add(symbol("chevron.down", 8.75, Palette::secondaryText(), 0.8));
  splitBadge_ = deviceButton_->add(text("split", 10, QFont::Normal, Palette::accent()));
  splitBadge_->setContentsMargins(4, 1, 4, 1);
  splitBadge_->setStyleSheet(QString("background-color: %1; border-radius: 6px;")
                                 .arg(Palette::withOpacity(Palette::accent(), 0.18).name(QColor::HexArgb)));
  connect(deviceButton_, &RowButton::clicked, this, [this] { row_.showInputDeviceMenu(); });
  stack->addWidget(deviceButton_, 0, Qt::AlignLeft);
  channels_ = new ChannelPicker(row_, ChainRow::Side::input, audio_);
  stack->addWidget(channels_);
  layout_->addWidget(audio_);
}

void SourceColumn::buildMidi() {
  midi_ = new QWidget(this);
  midiLayout_ = new QVBoxLayout(midi_);
  midiLayout_->setContentsMargins(0, 0, 0, 0);
  midiLayout_->setSpacing(4);
  sourceBox_ = new QWidget(midi_);
  sourceLayout_ = new QVBoxLayout(sourceBox_);
  sourceLayout_->setContentsMargins(0, 0, 0, 0);
  sourceLayout_->setSpacing(4);
  midiLayout_->addWidget(sourceBox_);
  noSources_ = text("No MIDI sources", 12.5, QFont::Normal, Palette::secondaryText(), midi_);
  midiLayout_->addWidget(noSources_);
  layout_->addWidget(midi_);
}

void SourceColumn::refresh() {
  // The source kind chooses which part is built and refreshed. The other part, if built earlier,
  // is only hidden and is not refreshed.
  const bool midi = row_.chain().source.isMIDI();
  if (midi) {
    if (!midi_) buildMidi();
    refreshMidi();
  } else {
    if (!audio_) buildAudio();
    refreshAudio();
  }
  if (audio_) audio_->setVisible(!midi);
  if (midi_) midi_->setVisible(midi);
}

void SourceColumn::refreshAudio() {
  const Chain& chain = row_.chain();
  const QString device = qs(RoutingModel::sourceDeviceName(chain));
  if (deviceLabel_->text() != device) deviceLabel_->setText(device);
  splitBadge_->setVisible(rows::isSplit(chain));
  const auto state = row_.deviceState();
  channels_->show(rows::inputChannelList(chain), row_.model().inputChannelCount(chain), chain.deviceKey(),
                  state ? state->inputOffset : 0);
}

void SourceColumn::refreshMidi() {
  const Chain& chain = row_.chain();
  const auto& sources = row_.model().midiSources();
  const auto& names = rows::midiSourceNames(chain);
  std::vector<std::string> offline;
  for (const auto& name : names) {
    const bool present =
        std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.name == name; });
    // offline keeps the order of the chosen names and lists each missing name once. For example,
    // chosen [A, B, B] with only A present gives [B].
    if (!present && std::find(offline.begin(), offline.end(), name) == offline.end()) offline.push_back(name);
  }
  // Rows are remade only when the sources present or the offline names change.
  if (sources != shownSources_ || offline != shownOffline_ || (sourceRows_.empty() && offlineRows_.empty())) {
    // Deleting a widget also takes it out of sourceLayout_, so the new rows are laid out on their
    // own. The rebuild also runs whenever no rows exist at all.
    for (auto* r : sourceRows_) delete r;
    for (auto* r : offlineRows_) delete r;
    sourceRows_.clear();
    offlineRows_.clear();
    for (const auto& source : sources) {
      sourceRows_.push_back(new MidiSourceRow(row_, source.name, source.uniqueID, sourceBox_));
      sourceLayout_->addWidget(sourceRows_.back());
    }
    for (const auto& name : offline) {
      offlineRows_.push_back(new MidiSourceRow(row_, name, std::nullopt, sourceBox_));
      sourceLayout_->addWidget(offlineRows_.back());
    }
    shownSources_ = sources;
    shownOffline_ = offline;
  }
  // Every refresh sets each check state from the chain's chosen names, and this also adds or
  // removes each present row's activity dot.
  for (auto* r : sourceRows_) r->show(std::find(names.begin(), names.end(), r->name()) != names.end());
  for (auto* r : offlineRows_) r->show(true);
  sourceBox_->setVisible(!sourceRows_.empty() || !offlineRows_.empty());

  // The trail exists only while at least one source is chosen, and it is deleted once none is.
  if (!names.empty() && !trail_) {
    trail_ = new MidiNoteTrail(row_.ticker(), midi_);
    // Index 1 places the trail after the source rows and before the "No MIDI sources" label.
    midiLayout_->insertWidget(1, trail_);
  } else if (names.empty() && trail_) {
    delete trail_;
    trail_ = nullptr;
  }
  // The label shows only when no source is present and none is chosen.
  noSources_->setVisible(names.empty() && sources.empty());
}

}  // namespace vorlane::ui
