/*
 * Keeps one top-level window that holds a page for each chain whose plug-in editor was opened. The
 * pages live in a vector in the order they were opened, alongside the id of the selected chain.
 * open and show add a page, or front one that already exists, and buildWindow creates the window
 * only when the first page needs it. select moves the chosen page's view into the container, sets
 * the title, refreshes the page's status and refits the window. Tabs are built in vector order, so
 * a tab index is a vector index. Closing the window, whether by the user or by closeAll, closes
 * every page and drops every widget pointer before onClose runs.
 */
#include "ui/plugins/plugins_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <cstdlib>

#include "platform/log.h"

namespace vorlane::ui {

PluginsWindowController::PluginsWindowController(Services services, std::function<void()> onClose)
    : services_(std::move(services)), onClose_(std::move(onClose)) {}

PluginsWindowController::~PluginsWindowController() {
  // Cleared before closeAll, because windowWillClose ends by invoking it.
  onClose_ = nullptr;  // the owner is going; it asks nothing of it any more
  closeAll();
}

// Linear search by chain id. Null when no page shows that chain.
PluginPane* PluginsWindowController::pane(const std::string& chainID) const {
  for (const auto& p : panes_)
    if (p->chainID() == chainID) return p.get();
  return nullptr;
}

bool PluginsWindowController::open(const Chain& chain) {
  // A missing liveHost service counts the same as a chain with no loaded plug-in. Both the host
  // and its unit must be present.
  const auto live = services_.liveHost ? services_.liveHost(chain.id) : std::nullopt;
  if (!live || !live->host || !live->unit) {
    Log::engine().error("no live plugin for chain %{public}s", chain.name);
    return false;
  }
  // The row's copy of the chain carries its newest name.
  followNames({chain});
  // The page gets a null surface when no surface service was given.
  show(chain.id, chain.name, *live, services_.surface ? services_.surface() : nullptr);
  return true;
}

void PluginsWindowController::followNames(const std::vector<Chain>& chains) {
  bool renamed = false;
  for (const Chain& chain : chains) {
    PluginPane* page = pane(chain.id);
    if (!page || page->chainName() == chain.name) continue;
    page->setChainName(chain.name);
    renamed = true;
  }
  if (!renamed) return;
  rebuildSwitcher();
  updateTitle();
}

void PluginsWindowController::show(const std::string& chainID, const std::string& chainName, LiveHost live,
                                   std::shared_ptr<ControlSurface> surface) {
  // An open chain is never given a second page: its existing page is selected and the window
  // raised, and the new live host is not used.
  if (pane(chainID)) {
    select(chainID);
    front();
    return;
  }
  panes_.push_back(
      std::make_unique<PluginPane>(chainID, chainName, std::move(live), std::move(surface), services_.pane));
  PluginPane& page = *panes_.back();
  // Does nothing once the window exists, so only the first page creates it.
  buildWindow();
  // The resize callback holds alive_ weakly, so a page calling it after this controller is gone
  // does nothing.
  std::weak_ptr<bool> alive = alive_;
  page.attach(window_, [alive, this] {
    if (alive.lock()) fitWindow();
  });
  rebuildSwitcher();
  select(chainID);
  front();
}

void PluginsWindowController::buildWindow() {
  if (window_) return;
  auto* window = new QWidget(nullptr, Qt::Window);
  // Closing never deletes the window by itself. The Close event reaches eventFilter, and
  // windowWillClose then deletes the window later.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(QStringLiteral("Plugins"));
  window->resize(kInitialContentSize);
  window->installEventFilter(this);

  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(0, 8, 0, 0);
  content->setSpacing(8);
  auto* bar = new QMenuBar(window);
  AppMenu::install(*bar, *window, services_.menu);
  content->setMenuBar(bar);
  auto* switcher = new QTabBar(window);
  switcher->setExpanding(false);
  switcher->setDrawBase(false);
  switcher->setUsesScrollButtons(true);
  // Programmatic tab changes in rebuildSwitcher and select block signals, so only user clicks
  // reach switcherChanged.
  connect(switcher, &QTabBar::currentChanged, this, [this](int index) { switcherChanged(index); });
  content->addWidget(switcher, 0, Qt::AlignHCenter);
  auto* container = new QWidget(window);
  auto* holds = new QVBoxLayout(container);
  holds->setContentsMargins(0, 0, 0, 0);
  holds->setSpacing(0);
  content->addWidget(container, 1);

  switcher_ = switcher;
  menuBar_ = bar;
  container_ = container;
  window_ = window;
  // Centres the window on its screen, or on the primary one. For example, a 720×420 window on an
  // available area centred at (960,540) lands at about (600,330).
  if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

void PluginsWindowController::rebuildSwitcher() {
  if (!switcher_) return;
  // Without the blocker, each removeTab and addTab would emit currentChanged and re-enter select
  // while the indexes are shifting.
  const QSignalBlocker quiet(switcher_);
  while (switcher_->count() > 0) switcher_->removeTab(switcher_->count() - 1);
  int selected = -1;
  for (size_t i = 0; i < panes_.size(); ++i) {
    switcher_->addTab(QString::fromStdString(panes_[i]->chainName()));
    // The current tab is found by chain id, so it still follows the selected page after pages are
    // removed or replaced. When no page matches, the tab bar keeps whatever tab it chose itself.
    if (selectedID_ && panes_[i]->chainID() == *selectedID_) selected = int(i);
  }
  if (selected >= 0) switcher_->setCurrentIndex(selected);
}

void PluginsWindowController::select(const std::string& chainID) {
  PluginPane* page = pane(chainID);
  // An unknown id is ignored, and the selection stays as it was.
  if (!page) return;
  selectedID_ = chainID;
  if (container_) {
    QLayout* holds = container_->layout();
    while (QLayoutItem* item = holds->takeAt(0)) {
      // The other pages' views stay theirs: out of the container, not deleted.
      if (QWidget* view = item->widget()) {
        view->hide();
        view->setParent(nullptr);
      }
      // Deletes only the layout item. The widget was detached above.
      delete item;
    }
    if (QWidget* view = page->view()) {
      view->setParent(container_);
      holds->addWidget(view);
      view->show();
    }
  }
  updateTitle();
  page->refreshStatus();
  if (switcher_) {
    const QSignalBlocker quiet(switcher_);
    // The tab is matched by pointer, with signals blocked so this does not select the page again.
    for (size_t i = 0; i < panes_.size(); ++i)
      if (panes_[i].get() == page) switcher_->setCurrentIndex(int(i));
  }
  fitWindow();
}

void PluginsWindowController::updateTitle() {
  const PluginPane* page = selectedID_ ? pane(*selectedID_) : nullptr;
  if (!window_ || !page) return;
  window_->setWindowTitle(QString::fromStdString(page->chainName()) + QStringLiteral(" — ") +
                          QString::fromStdString(page->hostName()));
}

void PluginsWindowController::switcherChanged(int index) {
  if (index >= 0 && size_t(index) < panes_.size()) select(panes_[size_t(index)]->chainID());
}

void PluginsWindowController::fitWindow() {
  if (!window_ || !selectedID_) return;
  const PluginPane* page = pane(*selectedID_);
  if (!page) return;
  // The extra 16 is the layout's top margin (8) plus its spacing (8) around the switcher.
  const int switcherHeight = switcher_ ? switcher_->sizeHint().height() + 16 : kNoSwitcherHeight;
  // For example, a preferred size of 640×400 with a 30-pixel switcher hint gives 640×446. On a
  // 1440×900 available area this is capped at 1400×860 and stays unchanged.
  QSize wanted(page->preferredSize().width(), page->preferredSize().height() + switcherHeight);
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QSize visible = screen->availableGeometry().size();
    wanted = wanted.boundedTo(QSize(visible.width() - kScreenMargin, visible.height() - kScreenMargin));
  }
  // The sizes are the content's: a menu bar drawn in the window adds its height.
  if (menuBar_ && !menuBar_->isNativeMenuBar()) wanted.rheight() += menuBar_->sizeHint().height();
  const QSize now = window_->size();
  // Differences of one pixel or less leave the window alone. For example, 640×447 against a wanted
  // 640×446 does not resize.
  if (std::abs(now.width() - wanted.width()) > 1 || std::abs(now.height() - wanted.height()) > 1)
    window_->resize(wanted);
}

void PluginsWindowController::front() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

bool PluginsWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Reacts only to this window's Close, and passes the event on so the close continues.
  if (event->type() == QEvent::Close && watched == window_.data()) windowWillClose();
  return QObject::eventFilter(watched, event);
}

void PluginsWindowController::reappear() {
  // A window that closed has no pages: only one that was hidden comes back.
  if (!window_ || panes_.empty() || window_->isVisible()) return;
  window_->show();
}

void PluginsWindowController::closeAll() {
  if (!window_) return;
  // Hidden first so the user does not see the pages empty out while they are closed.
  window_->hide();
  windowWillClose();
}

void PluginsWindowController::windowWillClose() {
  if (!window_) return;
  // Each page is closed, turning its notes off and removing its editor, before the vector destroys
  // it.
  for (auto& page : panes_) page->close();
  panes_.clear();
  selectedID_.reset();
  switcher_ = nullptr;
  container_ = nullptr;
  QWidget* window = window_;
  // Cleared before anything else can re-enter, so a second call, such as a Close event arriving
  // during closeAll, returns at the guard.
  window_ = nullptr;
  window->removeEventFilter(this);
  window->deleteLater();  // it may be in the middle of its own close
  // Runs last, when the controller already holds no pages and no window.
  if (onClose_) onClose_();
}

void PluginsWindowController::removePane(size_t index) {
  // The page is closed and its id read before erasing it. The switcher and selection are left for
  // the caller to rebuild.
  panes_[index]->close();
  const bool wasSelected = selectedID_ && *selectedID_ == panes_[index]->chainID();
  panes_.erase(panes_.begin() + long(index));
  if (wasSelected) selectedID_.reset();
}

void PluginsWindowController::hostsUnloaded() {
  if (panes_.empty()) return;
  std::weak_ptr<bool> alive = alive_;
  // The index moves forward only when a page is kept or replaced. removePane erases the page in
  // place, so the next page slides into index i.
  for (size_t i = 0; i < panes_.size();) {
    PluginPane& page = *panes_[i];
    const auto live = services_.liveHost ? services_.liveHost(page.chainID()) : std::nullopt;
    // The page still drives the chain's current host and unit, so it is kept as it is.
    if (live && live->host && live->unit && page.drives(*live)) {
      ++i;
      continue;
    }
    if (!live || !live->host || !live->unit) {
      Log::engine().notice("plugin of chain %{public}s unloaded — its editor page closed", page.chainName());
      removePane(i);
      continue;
    }
    // The chain runs a new host: the page opens again on it, in the same place.
    const bool wasSelected = selectedID_ && *selectedID_ == page.chainID();
    // The new page is built from the old page's id and name before the old one is closed and
    // destroyed by the assignment, because `page` dangles after that.
    auto again = std::make_unique<PluginPane>(page.chainID(), page.chainName(), *live,
                                              services_.surface ? services_.surface() : nullptr, services_.pane);
    page.close();
    panes_[i] = std::move(again);
    panes_[i]->attach(window_, [alive, this] {
      if (alive.lock()) fitWindow();
    });
    if (wasSelected) select(panes_[i]->chainID());
    ++i;
  }
  // When every page was removed, the whole window is closed.
  if (panes_.empty()) {
    closeAll();
    return;
  }
  // If the selected page was removed, the first remaining page becomes selected. Tabs are then
  // rebuilt to match the vector.
  if (!selectedID_) selectedID_ = panes_.front()->chainID();
  rebuildSwitcher();
  select(*selectedID_);
}

}  // namespace vorlane::ui
