// The status menu: the status item's title and menu from the supervisor's published
// snapshot, its items and their actions, and the login-item switch it carries.

#include <QApplication>
#include <QTimer>

#include "ui/agent/app_delegate.h"
#include "ui/common/config_warning.h"

namespace vorlane::ui {
namespace {

// The line the menu and the tooltip show while the control server does not listen:
// the companion may be sending its token to whoever holds the port.
std::optional<QString> controlServerLine(const app::HeadlessAgent& agent) {
  const auto& server = agent.controlServer();
  const auto why = server ? server->notListening() : std::nullopt;
  if (!why) return std::nullopt;
  return QStringLiteral("control server not listening: ") + QString::fromStdString(*why);
}

}  // namespace

SupervisorSnapshot AppDelegate::placeholderSnapshot() {
  SupervisorSnapshot s;
  s.health = SupervisorHealth::searching("starting up");
  s.config = Config{};
  return s;
}

void AppDelegate::refreshFromSupervisor() {
  if (!agent_->supervisor()) return;
  // Checked for copies gone as the menu opens, so the tooltip names no copy it dropped.
  refreshStatus(currentSnapshot());
}

void AppDelegate::refreshStatus(const SupervisorSnapshot& snapshot) {
  statusItem_.setTitle(StatusItem::titleFor(snapshot.health));
  buildMenu(snapshot);
}

SupervisorSnapshot AppDelegate::currentSnapshot() const {
  if (!agent_->supervisor()) return placeholderSnapshot();
  SupervisorSnapshot snapshot = agent_->supervisor()->published().snapshot;
  // As the menu opens: a copy moved away since the supervisor's last look is not named.
  snapshot.keptConfigCopies = Config::keptCopiesOnDisk(snapshot.keptConfigCopies);
  return snapshot;
}

void AppDelegate::rebuildMenu() { buildMenu(currentSnapshot()); }

PlainMenu::Item AppDelegate::makeMenuItem(const QString& title, std::function<void(AppDelegate&)> action) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  PlainMenu::Item item;
  item.title = title;
  // Queued: an action may refill the menu, which deletes the item that fired.
  item.action = [weak, action = std::move(action)] {
    QTimer::singleShot(0, qApp, [weak, action] {
      if (auto self = weak.lock()) action(*self);
    });
  };
  return item;
}

std::vector<PlainMenu::Item> AppDelegate::statusItems(const SupervisorSnapshot& snapshot) {
  std::vector<PlainMenu::Item> items;
  auto line = [&items](const QString& title) {
    PlainMenu::Item item;
    item.title = title;
    item.enabled = false;
    items.push_back(std::move(item));
  };
  line(QString::fromStdString(snapshot.health.label()));
  // Each config line, in whichever menu it is made, is followed while that menu is open.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  for (const ConfigLine& config : configLines(snapshot)) {
    line(config.text);
    items.back().made = [weak, config](QAction& action) {
      if (auto self = weak.lock()) self->configLineItems_.emplace_back(config, &action);
    };
  }
  if (const auto server = controlServerLine(*agent_)) line(*server);
  if (snapshot.health.isRunning()) {
    for (const auto& chain : snapshot.config.chains) {
      if (!chain.enabled) continue;
      QString routing = QStringLiteral(": ") + QString::fromStdString(chain.summary());
      const auto status = snapshot.chainStatus.find(chain.id);
      if (status != snapshot.chainStatus.end() && status->second.loadFailure) routing += QStringLiteral("  ⚠");
      line(QStringLiteral("  ") + QString::fromStdString(chain.name) + routing);
      // A long name is cut before its routing is.
      items.back().keptEnd = routing.size();
    }
  }
  const auto& pairing = agent_->pairing();
  line(!pairing->isPaired()              ? QStringLiteral("Not paired — pair from Quessa’s settings")
       : !pairing->whyNoFile().empty() ? QStringLiteral("Paired for this run only")
                                       : QStringLiteral("Paired with Quessa"));
  items.push_back(PlainMenu::Item::separator());
  items.push_back(makeMenuItem(QStringLiteral("Open Window…"), [](AppDelegate& d) { d.showMainWindow(); }));
  items.push_back(PlainMenu::Item::separator());

  const LoginItemState login = agent_->loginItem().state();
  if (login == LoginItemState::notFound) {
    // Nothing to switch until the program is installed where the login item can start it.
    line(QStringLiteral("Start with this Mac (install it first)"));
  } else {
    auto item = makeMenuItem(login == LoginItemState::requiresApproval
                             ? QStringLiteral("Start with this Mac (allow it in System Settings)")
                             : QStringLiteral("Start with this Mac"),
                         [](AppDelegate& d) { d.toggleLoginItem(); });
    item.checked = isOn(login);
    items.push_back(std::move(item));
  }
  items.push_back(PlainMenu::Item::separator());

  if (!snapshot.config.pluginNames().empty())
    items.push_back(makeMenuItem(QStringLiteral("Panic — All Notes Off"), [](AppDelegate& d) {
      if (auto s = d.agent_->supervisor()) s->midiPanic();
    }));
  items.push_back(makeMenuItem(QStringLiteral("Restart Engine"), [](AppDelegate& d) {
    if (auto s = d.agent_->supervisor()) s->restartEngines();
  }));
  items.push_back(makeMenuItem(QStringLiteral("Reload Config"), [](AppDelegate& d) {
    if (auto s = d.agent_->supervisor()) s->reloadConfig();
  }));
  items.push_back(makeMenuItem(QStringLiteral("Reveal Config in File Manager"),
                           [](AppDelegate& d) { d.revealConfig(); }));
  items.push_back(PlainMenu::Item::separator());
  items.push_back(makeMenuItem(QStringLiteral("Check for Updates…"), [](AppDelegate& d) { d.checkForUpdates(); }));
  return items;
}

void AppDelegate::buildMenu(const SupervisorSnapshot& snapshot) {
  QString tip = QString::fromStdString(snapshot.health.label());
  for (const QString& warning : configWarningLines(snapshot)) tip += QStringLiteral("\n") + warning;
  if (const auto server = controlServerLine(*agent_)) tip += QStringLiteral("\n") + *server;
  statusItem_.setToolTip(tip);
  // A menu the user holds open keeps its items, so none moves under the pointer: only
  // its config lines follow, and a line that appears meanwhile shows at the next
  // opening. Otherwise it is filled again only when what it shows has changed. An
  // application menu held open (no tray) follows too; a closed one fills anew.
  followConfigLines(snapshot);
  if (statusItem_.isOpen()) return;
  auto items = statusItems(snapshot);
  items.push_back(makeMenuItem(QStringLiteral("Quit"), [](AppDelegate& d) { d.ports_.terminate(); }));
  statusItem_.fill(items);
}

void AppDelegate::followConfigLines(const SupervisorSnapshot& snapshot) {
  // A line whose menu was filled again is gone.
  std::erase_if(configLineItems_, [](const auto& entry) { return entry.second.isNull(); });
  for (const auto& [line, action] : configLineItems_) PlainMenu::retitle(*action, configLineNow(line, snapshot));
}

AppMenu::Actions AppDelegate::appMenuActions() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  AppMenu::Actions actions;
  actions.quit = [weak] {
    if (auto self = weak.lock()) self->ports_.terminate();
  };
  // The delegate's own presenter is the standard one, which the menu makes for itself.
  actions.alerts = ownAlerts_ ? nullptr : ports_.alerts;
  actions.statusItems = [weak] {
    auto self = weak.lock();
    if (!self || self->hasStatusItem()) return std::vector<PlainMenu::Item>{};
    return self->statusItems(self->currentSnapshot());
  };
  return actions;
}

void AppDelegate::toggleLoginItem() {
  const bool on = !isOn(agent_->loginItem().state());
  const auto result = agent_->loginItem().setEnabled(on);
  if (result.state == LoginItemState::requiresApproval) ports_.openLoginItemsSettings();
  if (result.error) {
    AlertRequest request;
    request.message = QStringLiteral("Couldn’t change Start with this Mac");
    request.informative = QString::fromStdString(*result.error);
    alerts().run(request);
  }
  rebuildMenu();
}

}  // namespace vorlane::ui
