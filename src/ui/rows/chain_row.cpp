/*
 * Builds and updates one chain's card. The constructor lays out the header, the three column
 * widgets and a hidden status box. refresh() then reads this chain's status from the model's
 * snapshot and pushes the chain copy into every control. Edits never change chain_ directly: they
 * go through edit() to the model, or to the supervisor, and the row changes only when setChain
 * brings the published chain back. Menus are built from the model's current lists and wrapped so
 * that their items do nothing once the row is deleted.
 */
#include "ui/rows/chain_row.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/routing/meter_store.h"
#include "ui/routing/meter_ticker.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row_rules.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/output_column.h"
#include "ui/rows/plugin_column.h"
#include "ui/rows/source_column.h"

namespace vorlane::ui {

using namespace rowkit;

namespace {

// The items' actions act on `row`, and the menu is the model's: it stays open while the
// routing view deletes rows whose chain left the configuration, so an item picked after
// that does nothing.
void guardBy(std::vector<PlainMenu::Item>& items, const QPointer<ChainRow>& row) {
  // Separators and items without an action are left as they are.
  for (PlainMenu::Item& item : items) {
    if (item.action)
      item.action = [row, act = std::move(item.action)] {
        if (row) act();
      };
    // Recurses so that submenu items get the same guard.
    guardBy(item.children, row);
  }
}

}  // namespace

ChainRow::ChainRow(RoutingModel& model, MeterStore& meters, const Chain& chain, QWidget* parent)
    : QWidget(parent), model_(model), meters_(meters), ticker_(MeterTicker::of(model, meters)), chain_(chain) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new Card(14, this);
  outer->addWidget(card_);
  // The effect is built once but stays disabled; refresh() enables it only while the chain is
  // disabled, so the card dims to kDisabledOpacity (0.45).
  fade_ = new QGraphicsOpacityEffect(card_);
  fade_->setOpacity(kDisabledOpacity);
  fade_->setEnabled(false);
  card_->setGraphicsEffect(fade_);

  auto* body = new QWidget;
  auto* stack = new QVBoxLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Header: switch, name, spacer, remove.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  enable_ = new ToggleSwitch(body);
  enable_->setToolTip({});
  connect(enable_, &ToggleSwitch::clicked, this, [this](bool on) {
    // setChainEnabled still sends the clicked value `on`, not the reverted one.
    enable_->setChecked(chain_.enabled);  // shows the published value until the edit comes back
    setChainEnabled(on);
  });
  name_ = new QLineEdit(body);
  name_->setFrame(false);
  name_->setPlaceholderText("Name");
  name_->setFont(rowkit::font(16.25, QFont::DemiBold));
  name_->setMaximumWidth(220);
  name_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  {
    QPalette p = name_->palette();
    p.setColor(QPalette::Text, Palette::text());
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::PlaceholderText, Palette::secondaryText());
    name_->setPalette(p);
  }
  // The filter lets Escape end editing and moves the caret back to the start on a real focus loss
  // (see eventFilter).
  name_->installEventFilter(this);
  // textEdited fires only for user input, not for setText from refresh(), so updating the field
  // never sends an edit back; each keystroke applies a whole chain copy.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { setName(text.toStdString()); });
  connect(name_, &QLineEdit::returnPressed, this, &ChainRow::endEditing);
  remove_ = new RowButton(0, {}, body);
  remove_->add(symbol("trash", 13.75, Palette::secondaryText()));
  remove_->setToolTip("Remove this chain");
  connect(remove_, &RowButton::clicked, this, &ChainRow::removeChain);
  header->addWidget(enable_, 0, Qt::AlignVCenter);
  header->addWidget(name_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(remove_, 0, Qt::AlignVCenter);
  stack->addLayout(header);

  // The three columns.
  auto* columns = new QHBoxLayout;
  columns->setSpacing(18);
  // The columns read the chain and its status through the row they are given, and refresh()
  // updates them.
  source_ = new SourceColumn(*this, body);
  plugin_ = new PluginColumn(*this, body);
  output_ = new OutputColumn(*this, body);
  for (QWidget* column : std::initializer_list<QWidget*>{source_, plugin_, output_})
    columns->addWidget(column, 0, Qt::AlignTop | Qt::AlignLeft);
  columns->addStretch(1);
  stack->addLayout(columns);

  statusBox_ = new QWidget(body);
  statusLayout_ = new QVBoxLayout(statusBox_);
  statusLayout_->setContentsMargins(0, 0, 0, 0);
  statusLayout_->setSpacing(4);
  // Stays hidden until refreshStatusLines has at least one line to show.
  statusBox_->hide();
  stack->addWidget(statusBox_);

  card_->setContent(body);

  // Fills every control from the chain passed in and the model's current snapshot.
  refresh();
}

ChainRow::~ChainRow() = default;

void ChainRow::setChain(const Chain& chain) {
  // Later edits start from this copy, so it is replaced before the controls are evaluated.
  chain_ = chain;
  refresh();
}

std::optional<SupervisorDeviceState> ChainRow::deviceState() const { return model_.deviceState(chain_); }

std::optional<std::string> ChainRow::setupHint() const { return rows::setupHint(chain_); }

std::vector<ChainRow::StatusLine> ChainRow::statusLines() const {
  std::vector<StatusLine> lines;
  for (const auto& line : rows::statusLines(chain_, status_)) {
    // Alert and warning tones get their own palette colours; any other tone uses the secondary
    // text colour.
    const QColor& color = line.tone == rows::StatusLine::Tone::alert     ? Palette::alert()
                          : line.tone == rows::StatusLine::Tone::warning ? Palette::warning()
                                                                         : Palette::secondaryText();
    lines.push_back({qs(line.symbol), qs(line.text), color});
  }
  return lines;
}

qreal ChainRow::opacity() const { return fade_->isEnabled() ? fade_->opacity() : 1.0; }

void ChainRow::refresh() {
  ++rowRenderCount;
  const auto& statuses = model_.snapshot().chainStatus;
  const auto found = statuses.find(chain_.id);
  // A chain with no entry in chainStatus gets no status: statusLines then shows at most the setup
  // hint, and openEditor treats the plug-in as not loaded.
  status_ = found == statuses.end() ? std::nullopt : std::optional(found->second);

  fade_->setEnabled(!chain_.enabled);
  // Compared first, so a switch that already matches is left untouched.
  if (enable_->isChecked() != chain_.enabled) enable_->setChecked(chain_.enabled);
  // A field being typed into keeps its text and caret; it catches up once editing ends.
  if (!name_->hasFocus() && name_->text() != qs(chain_.name)) {
    name_->setText(qs(chain_.name));
    name_->home(false);  // a name longer than the field shows its start
  }

  source_->refresh();
  plugin_->refresh();
  output_->refresh();
  refreshStatusLines();
}

void ChainRow::refreshStatusLines() {
  auto lines = statusLines();
  // The defaulted == compares symbol, text and colour, so a refresh with no change does not
  // rebuild the box.
  if (lines == shownLines_) return;
  // Takes items from the front until the layout is empty, deleting each line widget and its layout
  // item.
  while (QLayoutItem* item = statusLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& line : lines) {
    auto* row = new QWidget(statusBox_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol(line.symbol, 12.5, line.color));
    auto* label = text(line.text, 12.5, QFont::Normal, line.color);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    statusLayout_->addWidget(row);
  }
  // Hidden with no lines, so the box takes no space in the card.
  statusBox_->setVisible(!lines.empty());
  shownLines_ = std::move(lines);
}

bool ChainRow::eventFilter(QObject* watched, QEvent* event) {
  // Escape ends editing and is consumed, so the line edit never sees it.
  if (watched == name_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    endEditing();
    return true;
  }
  // Once editing ends, however it ends, the field shows the name's start again; a
  // window or pop-up that takes the input for a while ends nothing.
  if (watched == name_ && event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) name_->home(false);
  }
  return QWidget::eventFilter(watched, event);
}

// ---- edits ----

void ChainRow::applyEdit(const Chain& chain) { model_.apply(chain); }

void ChainRow::setChainEnabled(bool enabled) {
  edit([enabled](Chain& c) { c.enabled = enabled; });
}

void ChainRow::setName(const std::string& name) {
  // The name is captured by reference; edit() runs the lambda before setName returns.
  edit([&name](Chain& c) { c.name = name; });
}

void ChainRow::endEditing() {
  // Clearing the focus gives a focus-out that is neither a window nor a pop-up one, so eventFilter
  // also moves the field back to the name's start.
  RoutingModel::endEditing();
  if (name_->hasFocus()) name_->clearFocus();
}

void ChainRow::removeChain() {
  // The rebuild callback runs before the supervisor change, and even when there is no supervisor.
  if (model_.onWillRebuildPlugins) model_.onWillRebuildPlugins();
  const auto supervisor = model_.supervisor();
  if (!supervisor) return;
  supervisor->removeChain(chain_.id);
}

void ChainRow::clearInputDevice() {
  if (model_.onWillRebuildPlugins) model_.onWillRebuildPlugins();
  // The "Same as output" menu item lands here and passes no device for the input.
  if (const auto supervisor = model_.supervisor()) supervisor->setInputDevice(chain_.id, std::nullopt);
}

// Device changes go to the supervisor rather than through edit(); the row sees them only once the
// model republishes.
void ChainRow::pickDevice(Side side, const DeviceInfo& device) {
  if (model_.onWillRebuildPlugins) model_.onWillRebuildPlugins();
  const auto supervisor = model_.supervisor();
  if (!supervisor) return;
  if (side == Side::input)
    supervisor->setInputDevice(chain_.id, device);
  else
    supervisor->setOutputDevice(chain_.id, device);
}

void ChainRow::setInputChannels(const std::vector<ChannelNumber>& channels) {
  // Rebuilds the source as audio inputs on these channels, whatever kind of source it was before.
  edit([&channels](Chain& c) { c.source = ChainSource::audioInputs(channels); });
}

void ChainRow::setOutputChannels(const std::vector<ChannelNumber>& channels) {
  edit([&channels](Chain& c) { c.outputChannels = channels; });
}

void ChainRow::setChannels(Side side, const std::vector<ChannelNumber>& channels) {
  side == Side::input ? setInputChannels(channels) : setOutputChannels(channels);
}

void ChainRow::setMidiSources(const std::string& name, bool on) {
  // Works on the names the row shows: a name is added once when on and every copy is removed when
  // off. The whole list then goes to the supervisor for this chain.
  auto names = rows::setMidiSource(rows::midiSourceNames(chain_), name, on);
  if (const auto supervisor = model_.supervisor()) supervisor->setMidiSources(std::move(names), chain_.id);
}

void ChainRow::setGain(double sliderDb) {
  // Example: a slider at -3.26 is doubled to -6.52, rounded to -7 and halved to -3.5 dB.
  const float gain = rows::snapGain(sliderDb);
  edit([gain](Chain& c) { c.gainDb = gain; });
}

void ChainRow::openEditor() {
  // The editor opens only for a chain with a plug-in that the status reports as loaded; with no
  // plug-in, no status or no load, the plug-in menu pops up instead.
  const bool loaded = chain_.plugin && status_ && status_->pluginLoaded;
  if (!loaded) {
    showPluginMenu();
    return;
  }
  if (model_.onOpenEditor) model_.onOpenEditor(chain_);
}

void ChainRow::clearPlugin() {
  edit([](Chain& c) { c.plugin.reset(); });
}

void ChainRow::setPlugin(const std::string& name) {
  edit([&name](Chain& c) { c.plugin = name; });
}

void ChainRow::setRange(VocalRange range) {
  if (const auto supervisor = model_.supervisor())
    supervisor->setPluginParameter(chain_.id, "Range", float(range.rawValue()));
}

void ChainRow::showPresets() {
  // Needs a status that names the plug-in; otherwise nothing happens.
  if (status_ && status_->pluginName) model_.showPresets(*status_->pluginName, window());
}

// ---- menus ----

std::vector<PlainMenu::Item> ChainRow::inputDeviceMenuItems() {
  std::vector<PlainMenu::Item> items;
  // The first item keeps the input on the output device; after a separator there is one item per
  // input device the model lists.
  items.push_back({qs(rows::sameAsOutputTitle(chain_)), false, [this] { clearInputDevice(); }, {}});
  items.push_back(PlainMenu::Item::separator());
  for (const DeviceInfo& device : model_.inputDevices())
    items.push_back(
        {qs(rows::inputDeviceTitle(device)), false, [this, device] { pickDevice(Side::input, device); }, {}});
  return items;
}

std::vector<PlainMenu::Item> ChainRow::outputDeviceMenuItems() {
  std::vector<PlainMenu::Item> items;
  for (const DeviceInfo& device : model_.devices())
    items.push_back(
        {qs(rows::outputDeviceTitle(device)), false, [this, device] { pickDevice(Side::output, device); }, {}});
  return items;
}

std::vector<PlainMenu::Item> ChainRow::pluginMenuItems() {
  std::vector<PlainMenu::Item> items;
  // "None (wire)" clears the plug-in; the named plug-ins follow the separator.
  items.push_back({"None (wire)", false, [this] { clearPlugin(); }, {}});
  items.push_back(PlainMenu::Item::separator());
  for (const std::string& name : model_.plugins())
    items.push_back({qs(name), false, [this, name] { setPlugin(name); }, {}});
  return items;
}

std::vector<PlainMenu::Item> ChainRow::rangeMenuItems() {
  std::vector<PlainMenu::Item> items;
  for (const VocalRange range : VocalRange::all())
    items.push_back({qs(range.label()), false, [this, range] { setRange(range); }, {}});
  return items;
}

std::vector<PlainMenu::Item> ChainRow::channelMenuItems(Side side, size_t position, int count) {
  const std::string word = side == Side::input ? "in" : "out";
  // The list as the row was built: a choice replaces one entry of it.
  const auto list = side == Side::input ? rows::inputChannelList(chain_) : chain_.outputChannels;
  std::vector<PlainMenu::Item> items;
  int k = 0;
  for (const std::string& title : rows::channelMenuTitles(word, count)) {
    // Channels are numbered from 1 in title order; channelMenuTitles yields at least one title,
    // even for a count of 0.
    const ChannelNumber channel = ++k;
    items.push_back(
        {qs(title), false,
         [this, side, list, position, channel] { setChannels(side, rows::setChannel(list, position, channel)); }, {}});
  }
  return items;
}

void ChainRow::popUp(std::vector<PlainMenu::Item> items) {
  // Ends editing first, so the name field is not left focused under the menu.
  endEditing();
  // Every menu the row shows passes through here, so each one gets the guard.
  guardBy(items, this);
  model_.popUpMenu(items);
}

void ChainRow::showInputDeviceMenu() { popUp(inputDeviceMenuItems()); }
void ChainRow::showOutputDeviceMenu() { popUp(outputDeviceMenuItems()); }
void ChainRow::showPluginMenu() { popUp(pluginMenuItems()); }
void ChainRow::showRangeMenu() { popUp(rangeMenuItems()); }
void ChainRow::showChannelMenu(Side side, size_t position, int count) {
  popUp(channelMenuItems(side, position, count));
}

}  // namespace vorlane::ui
