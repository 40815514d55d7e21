/*
 * Builds the routing window's widget: a header with status dot, health line, performance readout,
 * buffer button and key button, over a scrolling list of chain rows with an empty state and an add
 * button. Every changed signal from the model runs refreshFromModel, which updates the header and
 * reconciles the rows against the snapshot's chains, reusing a row per chain id and occurrence and
 * deleting the rest. The key menu goes through the model's popUpMenu, while the add-chain menu is
 * kept by the view itself. Mouse presses on the view end text editing in the active window.
 */
#include "ui/routing/routing_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/config_warning.h"
#include "ui/common/symbols.h"
#include "ui/routing/routing_model.h"
#include "ui/rows/chain_row.h"

namespace vorlane::ui {

namespace {

// The Window colour only paints when auto-fill is on; without it the widget stays transparent.
void fill(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, colour);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

QLabel* headerText(const QString& content, qreal points, QFont::Weight weight, const QColor& colour,
             QWidget* parent = nullptr) {
  // Font and colour come from the shared Palette so header texts match the rest of the window.
  auto* label = new QLabel(content, parent);
  label->setFont(Palette::font(points, weight));
  label->setStyleSheet(Palette::colourStyle(colour));
  return label;
}

// A button drawn as its label only.
QToolButton* plainButton(QWidget* parent) {
  // Auto-raise plus the style sheet removes the frame, background, padding and menu arrow, leaving
  // label and icon.
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                                       "QToolButton::menu-indicator { image: none; width: 0; }"));
  return button;
}

}  // namespace

// Starts from the store's current text and follows textChanged; the lambda holds the store by
// reference, so the store must outlive this label.
PerfReadout::PerfReadout(PerfStore& store, QWidget* parent) : QLabel(store.text(), parent) {
  setFont(Palette::font(12.5, QFont::Normal, true));
  setStyleSheet(Palette::colourStyle(Palette::secondaryText()));
  connect(&store, &PerfStore::textChanged, this, [this, &store] { setText(store.text()); });
}

// The list takes the stretch so the header and its 1-pixel divider keep their height;
// refreshFromModel runs once here because the model may already hold a snapshot before any signal
// comes.
RoutingView::RoutingView(RoutingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  fill(this, Palette::background());
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(makeHeader());
  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  fill(divider, Palette::divider());
  root->addWidget(divider);
  root->addWidget(makeList(), 1);
  connect(&model_, &RoutingModel::changed, this, [this] { refreshFromModel(); });
  refreshFromModel();
}

RoutingView::~RoutingView() = default;

// Running maps to ok, failed to alert; searching falls through to idle.
StatusLevel RoutingView::statusLevel(const SupervisorHealth& health) {
  switch (health.kind()) {
    case SupervisorHealth::Kind::running: return StatusLevel::ok;
    case SupervisorHealth::Kind::failed: return StatusLevel::alert;
    case SupervisorHealth::Kind::searching: break;
  }
  return StatusLevel::idle;
}

const QStringList& RoutingView::keyRoots() {
  // Fourteen roots, with both sharp and flat names for C#/Db and F#/Gb; built once and shared.
  static const QStringList roots = {"C", "C#", "Db", "D", "Eb", "E", "F", "F#", "Gb", "G", "Ab", "A", "Bb", "B"};
  return roots;
}

QWidget* RoutingView::makeHeader() {
  auto* header = new QWidget(this);
  fill(header, Palette::panel());
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);

  dot_ = new StatusDot(StatusLevel::idle, kDotSize, header);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  // The health text (and the warning after it) takes the spare width and gives way
  // first, cut with "…" (the health text before the warning); the readout (hidden
  // while a warning shows) and the buttons keep their size.
  healthLine_ = new HealthLine(header);
  healthLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(healthLine_, 1, Qt::AlignVCenter);
  readout_ = new PerfReadout(model_.perfStore(), header);
  readout_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(readout_, 0, Qt::AlignVCenter);

  buffer_ = plainButton(header);
  buffer_->setToolTip(QStringLiteral("Buffer size and device warnings"));
  buffer_->setFont(Palette::font(12.5, QFont::Normal, true));
  buffer_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(buffer_, &QToolButton::clicked, this, [this] { model_.showEngineMenu(); });
  row->addWidget(buffer_, 0, Qt::AlignVCenter);

  key_ = plainButton(header);
  key_->setToolTip(QStringLiteral("Set the key on every instance that supports it"));
  key_->setFont(Palette::font(15, QFont::DemiBold));
  // The colour rule is appended, so plainButton's borderless rules stay in force.
  key_->setStyleSheet(key_->styleSheet() +
                      QStringLiteral("QToolButton { %1 }").arg(Palette::colourStyle(Palette::accent())));
  Symbols::setButtonSymbol(key_, QStringLiteral("music.quarternote.3"), 12.5, Palette::accent());
  key_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(key_, &QToolButton::clicked, this, [this] { showKeyMenu(); });
  row->addWidget(key_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* RoutingView::makeList() {
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // A row is wider than the window's smallest width: the list scrolls sideways too,
  // whenever the window is narrower than a row.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fill(scroll_->viewport(), Palette::background());

  // The content widget has no parent until setWidget hands it to the scroll area.
  auto* content = new QWidget;
  fill(content, Palette::background());
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(16, 16, 16, 16);
  list_->setSpacing(12);
  list_->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  empty_ = new QWidget(content);
  auto* emptyStack = new QVBoxLayout(empty_);
  emptyStack->setContentsMargins(0, 18, 0, 18);
  emptyStack->setSpacing(6);
  auto* title = headerText(QStringLiteral("No chains yet"), 17.5, QFont::DemiBold, Palette::text(), empty_);
  auto* explanation = headerText(
      QStringLiteral("A chain is one signal path: a source, an optional plugin, and the console channels it lands on."),
      13.75, QFont::Normal, Palette::secondaryText(), empty_);
  explanation->setWordWrap(true);
  for (QLabel* l : {title, explanation}) {
    l->setAlignment(Qt::AlignHCenter);
    emptyStack->addWidget(l);
  }
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The empty state comes first; updateRows later inserts chain rows at the indexes before it.
  list_->addWidget(empty_);

  addChain_ = plainButton(content);
  addChain_->setText(QStringLiteral("Add chain"));
  addChain_->setFont(Palette::font(15, QFont::Medium));
  addChain_->setStyleSheet(addChain_->styleSheet() +
                           QStringLiteral("QToolButton { %1 }").arg(Palette::colourStyle(Palette::accent())));
  Symbols::setButtonSymbol(addChain_, QStringLiteral("plus.circle.fill"), 15, Palette::accent());
  addChain_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(addChain_, &QToolButton::clicked, this, [this] { showAddChainMenu(); });
  auto* addRow = new QWidget(content);
  auto* addLayout = new QVBoxLayout(addRow);
  addLayout->setContentsMargins(0, 2, 0, 0);
  addLayout->addWidget(addChain_, 0, Qt::AlignLeft);
  list_->addWidget(addRow);
  // The stretch keeps rows and the add button at the top when the list is shorter than the window.
  list_->addStretch(1);

  scroll_->setWidget(content);
  return scroll_;
}

void RoutingView::refreshFromModel() {
  updateHeader();
  updateRows();
}

void RoutingView::updateHeader() {
  const auto& snapshot = model_.snapshot();
  dot_->setStatus(statusLevel(snapshot.health));
  healthLine_->setHealth(QString::fromStdString(snapshot.health.shortLabel()));
  // The readout is hidden only while the warning has text.
  const ConfigWarning warning = headerConfigWarning(snapshot);
  healthLine_->setWarning(warning);
  // The warning matters more than the readout, which tells nothing once cut: it goes
  // while a warning shows, whatever the width, so the header does not flicker.
  readout_->setVisible(warning.text.isEmpty());

  const bool warned = model_.warningCount() >= 1;
  const QString symbol = warned ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("slider.horizontal.3");
  const QColor& colour = warned ? Palette::warning() : Palette::secondaryText();
  // The icon and style sheet are reset only when the symbol changes, as restyling on every refresh
  // is wasted work.
  if (symbol != bufferSymbol_) {
    bufferSymbol_ = symbol;
    Symbols::setButtonSymbol(buffer_, symbol, 11.25, colour);
    buffer_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; %1 }")
                               .arg(Palette::colourStyle(colour)));
  }
  const QString engine = model_.engineLabel();
  if (buffer_->text() != engine) buffer_->setText(engine);

  // The key button is hidden when no chain is key-capable.
  key_->setVisible(!model_.keyCapable().empty());
  const QString key = QString::fromStdString(model_.engineKey());
  if (key_->text() != key) key_->setText(key);
}

void RoutingView::updateRows() {
  const auto& chains = model_.snapshot().config.chains;
  std::map<std::pair<std::string, int>, ChainRow*> kept;
  std::map<std::string, int> seen;
  std::vector<ChainRow*> ordered;
  QWidget* content = scroll_->widget();
  for (const Chain& chain : chains) {
    // Rows are keyed by id and occurrence, so duplicate ids keep their own rows: ids a, b, a give
    // (a,0), (b,0), (a,1).
    const std::pair<std::string, int> key{chain.id, seen[chain.id]++};
    ChainRow* row = nullptr;
    if (const auto it = rowsByKey_.find(key); it != rowsByKey_.end()) {
      row = it->second;
      // Taking a reused row out of rowsByKey_ leaves only rows whose chains are gone, which the
      // next loop deletes.
      rowsByKey_.erase(it);
      row->setChain(chain);
    } else {
      // A new row has the content widget as parent but is not yet in the layout; the reorder below
      // inserts and shows it.
      row = new ChainRow(model_, model_.meters(), chain, content);
    }
    kept.emplace(key, row);
    ordered.push_back(row);
  }
  for (auto& [key, row] : rowsByKey_) {
    list_->removeWidget(row);
    delete row;
  }
  rowsByKey_ = std::move(kept);
  // Put the rows in configuration order ahead of the empty state; moving a widget that
  // is already in place keeps it (and its focus) as it is.
  if (ordered != rows_) {
    for (size_t i = 0; i < ordered.size(); ++i) {
      if (list_->indexOf(ordered[i]) != int(i)) {
        list_->removeWidget(ordered[i]);
        list_->insertWidget(int(i), ordered[i]);
      }
      // Children added after the parent is shown stay hidden until shown, so every row is shown
      // here.
      ordered[i]->show();
    }
    rows_ = std::move(ordered);
  }
  // The empty state shows only with no configured chains.
  empty_->setVisible(chains.empty());
}

std::vector<PlainMenu::Item> RoutingView::keyMenuItems() {
  // The closures hold the raw model; the pane deletes the view before its model goes.
  RoutingModel* model = &model_;
  std::vector<PlainMenu::Item> items;
  // Chromatic sets the scale on the supervisor, then records it as the pending key.
  items.push_back({QStringLiteral("Chromatic"), false, [model] {
                     if (auto s = model->supervisor()) s->setScale("Chromatic");
                     model->setPendingKey("Chromatic");
                   }});
  items.push_back(PlainMenu::Item::separator());
  for (const QString& root : keyRoots()) {
    const std::string major = root.toStdString();
    // A minor key is the root with "m" appended, so "F#" gives "F#m".
    const std::string minor = major + "m";
    // A root entry does nothing itself; its submenu carries the major and minor choices.
    items.push_back({root, false, [] {},
                     {
                         {root + QStringLiteral(" major"), false,
                          [model, major] {
                            model->setPendingKey(major);
                            if (auto s = model->supervisor()) s->setKey(major);
                          }},
                         {root + QStringLiteral(" minor"), false,
                          [model, minor] {
                            model->setPendingKey(minor);
                            if (auto s = model->supervisor()) s->setKey(minor);
                          }},
                     }});
  }
  return items;
}

void RoutingView::showKeyMenu() {
  // Focus is cleared before the menu opens so a field being edited lets go first.
  RoutingModel::endEditing();
  model_.popUpMenu(keyMenuItems());
}

// Popped up, not run in a loop of its own: a loop inside the button's handler would
// outlive the window when a window manager closes it meanwhile.
void RoutingView::showAddChainMenu() {
  // The menu can outlive the view, so each action checks the QPointer before adding.
  const auto add = [view = QPointer<RoutingView>(this)](bool isPad) {
    if (view) view->model_.addChain(isPad);
  };
  QMenu& menu = addChainMenu_.replace(PlainMenu::build({
      {QStringLiteral("Audio in → plugin → out"), false, [add] { add(false); }},
      {QStringLiteral("MIDI in → instrument → out"), false, [add] { add(true); }},
  }));
  // Pops up at the button's lower-left corner, just below it.
  menu.popup(addChain_->mapToGlobal(QPoint(0, addChain_->height())));
}

void RoutingView::mousePressEvent(QMouseEvent* event) {
  // Clicking the view's background ends text editing before normal handling.
  RoutingModel::endEditing();
  QWidget::mousePressEvent(event);
}

void RoutingView::hideEvent(QHideEvent* event) {
  addChainMenu_.letGo();
  QWidget::hideEvent(event);
}

}  // namespace vorlane::ui
