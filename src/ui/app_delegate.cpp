/*
 * The desktop agent's front end. It wraps a HeadlessAgent, shows its supervisor's health in a tray
 * icon and menu, and routes menu actions, URL commands and pairing questions to the agent. The
 * constructor fills every empty port with a default. launch builds the tray and asks for
 * microphone access, and only that answer starts the engine, which in turn starts a timer that
 * follows the tray and refreshes the status. Callbacks hold a weak pointer, so any that fire after
 * the delegate is gone do nothing. terminate does its shutdown once, however often it is called.
 */
#include "ui/app_delegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/log.h"
#include "ui/url_command.h"

namespace vorlane::ui {
namespace {

// The file manager's own "show this file" over D-Bus, else its folder opened.
void revealInFileManager(const std::filesystem::path& file) {
  // ShowItems takes a list of file URIs and a startup id, here empty. Any result other than a
  // reply within the 3000 ms blocking call, such as an error or a timeout, falls back to opening
  // the parent folder.
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{uri} << QString();
  const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace

AppDelegate::AppDelegate(app::HeadlessAgent::Setup setup, Ports ports, std::vector<std::string> arguments)
    : ports_(std::move(ports)), arguments_(std::move(arguments)), mainQueue_(setup.mainQueue) {
  // Without an injected presenter the delegate owns a Qt one; appMenuActions tells the two cases
  // apart by ownAlerts_.
  if (!ports_.alerts) {
    ownAlerts_ = std::make_unique<QtAlertPresenter>();
    ports_.alerts = ownAlerts_.get();
  }
  // Defaults for unset ports: the microphone is granted at once, tray availability comes from Qt,
  // there is no routing window and no open window, and quitting leaves Qt's event loop.
  if (!ports_.requestMicrophone) ports_.requestMicrophone = [](std::function<void(bool)> answer) { answer(true); };
  if (!ports_.trayAvailable) ports_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!ports_.openRoutingWindow) ports_.openRoutingWindow = [] {};
  if (!ports_.windowsOpen) ports_.windowsOpen = [] { return false; };
  if (!ports_.revealFile) ports_.revealFile = revealInFileManager;
  if (!ports_.openLoginItemsSettings) ports_.openLoginItemsSettings = [] {};
  if (!ports_.terminate) ports_.terminate = [] { QCoreApplication::quit(); };
  if (!ports_.updateFramework) ports_.updateFramework = [] { return std::make_unique<PackageManagedUpdates>(); };
  if (!ports_.loadConfig) ports_.loadConfig = [] { return Config::load(); };
  agent_ = std::make_shared<app::HeadlessAgent>(std::move(setup));
  menu_ = std::make_unique<QMenu>();
}

AppDelegate::~AppDelegate() { terminate(); }

AlertPresenter& AppDelegate::alerts() { return *ports_.alerts; }

// Stands in while no supervisor exists: searching health and a default Config, so the menu has a
// status line before the engine starts.
SupervisorSnapshot AppDelegate::placeholderSnapshot() {
  SupervisorSnapshot s;
  s.health = SupervisorHealth::searching("starting up");
  s.config = Config{};
  return s;
}

// Running is checked before failed; any other health, such as the searching placeholder, shows the
// hollow circle.
QString AppDelegate::statusTitle(const SupervisorHealth& health) {
  if (health.isRunning()) return QStringLiteral("●");
  if (health.isFailed()) return QStringLiteral("⚠");
  return QStringLiteral("◌");
}

// Draws the title glyph at 52 px, in dark grey, centred on a transparent 64×64 pixmap, so the tray
// icon is the status title itself.
QIcon AppDelegate::statusIcon(const QString& title) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setPixelSize(52);
  painter.setFont(font);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.drawText(pixmap.rect(), Qt::AlignCenter, title);
  painter.end();
  return QIcon(pixmap);
}

void AppDelegate::launch() {
  Log::lifecycle().notice("agent launched");
  // Starts as the hollow circle, the same title the placeholder snapshot gives, so refreshStatus
  // redraws the icon only once the title really differs.
  title_ = QStringLiteral("◌");
  // The icon is there from the start: a tray that comes up later (a panel that starts
  // after the agent at login) takes it in when it appears.
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setIcon(statusIcon(title_));
  tray_->setContextMenu(menu_.get());  // the same menu for the whole run, refilled in place
  tray_->show();
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { rebuildMenu(); });
  // With no tray, showWhenReady_ makes microphoneAnswered open the routing window once the engine
  // has started.
  trayAvailable_ = ports_.trayAvailable();
  if (!trayAvailable_) {
    Log::lifecycle().notice("no system tray to hold the status item: the routing window opens instead");
    showWhenReady_ = true;
  }
  buildMenu(placeholderSnapshot());
  // weak_from_this only yields a live pointer when the delegate is owned by a shared_ptr; every
  // callback handed out below locks it before touching the delegate.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The updater reads the number of live chains through this callback, which gives 0 once the
  // delegate is gone.
  updater_ = std::make_unique<EngineUpdater>(
      [weak] {
        auto self = weak.lock();
        return self ? self->liveChainCount() : 0;
      },
      ports_.updateFramework(), alerts(), mainQueue_);
  agent_->setOnQuit([weak] {
    if (auto self = weak.lock()) self->ports_.terminate();
  });
  agent_->setOnLoginItemChanged([weak] {
    if (auto self = weak.lock()) self->rebuildMenu();
  });
  auto main = mainQueue_;
  // The answer is posted to the main queue, so microphoneAnswered and the engine start run there
  // on whatever thread the port answers.
  ports_.requestMicrophone([weak, main](bool granted) {
    main->async([weak, granted] {
      if (auto self = weak.lock()) self->microphoneAnswered(granted);
    });
  });
}

void AppDelegate::microphoneAnswered(bool granted) {
  // A denial is only logged: the engine starts either way.
  if (!granted) Log::lifecycle().notice("microphone access denied — audio-input chains unavailable");
  startEngine();
  const bool windowArgument = std::find(arguments_.begin(), arguments_.end(), "--window") != arguments_.end();
  // Either --window among the launch arguments or an earlier request (no tray, or a show URL
  // before the supervisor existed) opens the window after kShowWindowDelay; the flag is cleared so
  // that it fires once.
  if (windowArgument || showWhenReady_) {
    showWhenReady_ = false;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    mainQueue_->asyncAfter(kShowWindowDelay, [weak] {
      if (auto self = weak.lock()) self->showMainWindow();
    });
  }
}

void AppDelegate::startEngine() {
  // Guarded, so a second call starts neither the engine nor the refresh timer again.
  if (engineStarted_) return;
  engineStarted_ = true;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The health callback goes in before the supervisor starts, so no change is missed.
  agent_->startEngine(ports_.loadConfig(), [weak](app::HeadlessAgent& agent) {
    agent.supervisor()->setOnHealthChange([weak] {
      if (auto self = weak.lock()) self->refreshFromSupervisor();
    });
    // A rebuild the routing window did not announce (buffer size, restart, reload, a
    // stall, a device leaving) must not leave a page on a host that is gone.
    agent.supervisor()->setOnHostsUnloaded([weak] {
      if (auto self = weak.lock(); self && self->editors_) self->editors_->hostsUnloaded();
    });
  });
  // The timer fires every kRefreshInterval with 100 ms leeway and drives followTray and
  // refreshFromSupervisor; terminate cancels it.
  refreshTimer_ = mainQueue_->scheduleTimer(kRefreshInterval, kRefreshInterval, std::chrono::milliseconds(100), [weak] {
    if (auto self = weak.lock()) self->refreshOnTimer();
  });
}

void AppDelegate::refreshOnTimer() {
  followTray();
  refreshFromSupervisor();
}

void AppDelegate::followTray() {
  const bool available = ports_.trayAvailable();
  // Acts only on a change, so a tray that stays absent does not reopen the window on every tick.
  if (available == trayAvailable_) return;
  trayAvailable_ = available;
  if (available) {
    // Windows that are open stay open: the user may be working in them.
    Log::lifecycle().notice("a system tray appeared: the status item is shown there");
    if (tray_) tray_->show();
    return;
  }
  Log::lifecycle().notice("the system tray went away: the status menu's items are in the windows' menus");
  // When the tray goes away the window opens only if none is open already, so the status menu's
  // items stay reachable through the window menus.
  if (!ports_.windowsOpen()) showMainWindow();
}

// Both are needed: the icon object exists from launch even when no tray is showing it.
bool AppDelegate::hasStatusItem() const { return tray_ && trayAvailable_; }

void AppDelegate::refreshFromSupervisor() {
  // With no supervisor yet there is nothing to show beyond the placeholder.
  if (!agent_->supervisor()) return;
  refreshStatus(agent_->supervisor()->published().snapshot);
}

void AppDelegate::refreshStatus(const SupervisorSnapshot& snapshot) {
  const QString title = statusTitle(snapshot.health);
  // The icon pixmap is redrawn only when the glyph changes, while buildMenu runs every time and
  // itself skips content that has not changed.
  if (title != title_) {
    title_ = title;
    if (tray_) tray_->setIcon(statusIcon(title_));
  }
  buildMenu(snapshot);
}

SupervisorSnapshot AppDelegate::currentSnapshot() const {
  return agent_->supervisor() ? agent_->supervisor()->published().snapshot : placeholderSnapshot();
}

void AppDelegate::rebuildMenu() { buildMenu(currentSnapshot()); }

PlainMenu::Item AppDelegate::menuItem(const QString& title, std::function<void(AppDelegate&)> action) {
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

// Disabled text lines for the health, for each enabled chain while running (marked ⚠ on a load
// failure) and for the pairing, then the action items. Quit is added by buildMenu, so the copy of
// these items used in the window menus has none.
std::vector<PlainMenu::Item> AppDelegate::statusItems(const SupervisorSnapshot& snapshot) {
  std::vector<PlainMenu::Item> items;
  auto line = [&items](const QString& title) {
    PlainMenu::Item item;
    item.title = title;
    item.enabled = false;
    items.push_back(std::move(item));
  };
  line(QString::fromStdString(snapshot.health.label()));
  if (snapshot.health.isRunning()) {
    for (const auto& chain : snapshot.config.chains) {
      if (!chain.enabled) continue;
      QString text = QStringLiteral("  ") + QString::fromStdString(chain.name) + QStringLiteral(": ") +
                     QString::fromStdString(chain.summary());
      const auto status = snapshot.chainStatus.find(chain.id);
      if (status != snapshot.chainStatus.end() && status->second.loadFailure) text += QStringLiteral("  ⚠");
      line(text);
    }
  }
  line(agent_->pairing()->isPaired() ? QStringLiteral("Paired with Quessa")
                                     : QStringLiteral("Not paired — pair from Quessa’s settings"));
  items.push_back(PlainMenu::Item::separator());
  items.push_back(menuItem(QStringLiteral("Open Window…"), [](AppDelegate& d) { d.showMainWindow(); }));
  items.push_back(PlainMenu::Item::separator());

  // Three cases: not found shows a disabled hint; requiresApproval adds a hint to the toggle;
  // otherwise a plain toggle, its check mark following isOn.
  const LoginItemState login = agent_->loginItem().state();
  if (login == LoginItemState::notFound) {
    // Nothing to switch until the program is installed where the login item can start it.
    line(QStringLiteral("Start with this Mac (install it first)"));
  } else {
    auto item = menuItem(login == LoginItemState::requiresApproval
                             ? QStringLiteral("Start with this Mac (allow it in System Settings)")
                             : QStringLiteral("Start with this Mac"),
                         [](AppDelegate& d) { d.toggleLoginItem(); });
    item.checked = isOn(login);
    items.push_back(std::move(item));
  }
  items.push_back(PlainMenu::Item::separator());

  // Panic is listed only when the config names at least one plugin; the other engine actions are
  // always listed and do nothing while there is no supervisor.
  if (!snapshot.config.pluginNames().empty())
    items.push_back(menuItem(QStringLiteral("Panic — All Notes Off"), [](AppDelegate& d) {
      if (auto s = d.agent_->supervisor()) s->midiPanic();
    }));
  items.push_back(menuItem(QStringLiteral("Restart Engine"), [](AppDelegate& d) {
    if (auto s = d.agent_->supervisor()) s->restartEngines();
  }));
  items.push_back(menuItem(QStringLiteral("Reload Config"), [](AppDelegate& d) {
    if (auto s = d.agent_->supervisor()) s->reloadConfig();
  }));
  items.push_back(menuItem(QStringLiteral("Reveal Config in File Manager"),
                           [](AppDelegate& d) { d.ports_.revealFile(Config::filePath()); }));
  items.push_back(PlainMenu::Item::separator());
  items.push_back(menuItem(QStringLiteral("Check for Updates…"), [](AppDelegate& d) { d.checkForUpdates(); }));
  return items;
}

void AppDelegate::buildMenu(const SupervisorSnapshot& snapshot) {
  // The tooltip follows the health even while the menu is held open.
  if (tray_) tray_->setToolTip(QString::fromStdString(snapshot.health.label()));
  // A menu the user holds open is left alone: it is brought up to date as it next
  // opens. Otherwise it is filled again only when what it shows has changed.
  if (menu_->isVisible()) return;
  auto items = statusItems(snapshot);
  items.push_back(menuItem(QStringLiteral("Quit"), [](AppDelegate& d) { d.ports_.terminate(); }));
  const auto actions = menu_->actions();
  // When PlainMenu::shows finds that the current actions already match the new items, the menu is
  // kept as it is and its actions are not recreated.
  if (PlainMenu::shows(std::vector<QAction*>(actions.begin(), actions.end()), items)) return;
  menu_->clear();
  PlainMenu::insert(*menu_, items);
}

AppMenu::Actions AppDelegate::appMenuActions() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  AppMenu::Actions actions;
  actions.quit = [weak] {
    if (auto self = weak.lock()) self->ports_.terminate();
  };
  // The delegate's own presenter is the standard one, which the menu makes for itself.
  actions.alerts = ownAlerts_ ? nullptr : ports_.alerts;
  // The status items go into the window menus only when no status item is visible; while a tray
  // shows them this returns an empty list, so they are not offered twice.
  actions.statusItems = [weak] {
    auto self = weak.lock();
    if (!self || self->hasStatusItem()) return std::vector<PlainMenu::Item>{};
    return self->statusItems(self->currentSnapshot());
  };
  return actions;
}

void AppDelegate::toggleLoginItem() {
  // Toggles from the current state. requiresApproval opens the system settings, an error shows an
  // alert, and the menu is rebuilt in every case so its check mark matches the new state.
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

void AppDelegate::showMainWindow() { ports_.openRoutingWindow(); }

// Created on first use and kept. Its services reach the supervisor through the weak pointer, so
// before the engine starts they yield no host and no surface.
PluginsWindowController& AppDelegate::editors() {
  if (editors_) return *editors_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  PluginsWindowController::Services services;
  services.liveHost = [weak](const std::string& chainID) -> std::optional<DeviceSupervisor::LiveHost> {
    auto self = weak.lock();
    if (!self || !self->agent_->supervisor()) return std::nullopt;
    return self->agent_->supervisor()->host(chainID);
  };
  services.surface = [weak]() -> std::shared_ptr<ControlSurface> {
    auto self = weak.lock();
    return self ? self->agent_->supervisor() : nullptr;
  };
  services.pane.mainQueue = mainQueue_;
  services.pane.alerts = &alerts();
  services.menu = appMenuActions();
  editors_ = std::make_unique<PluginsWindowController>(std::move(services), [weak] {
    if (auto self = weak.lock()) self->editorsClosed();
  });
  return *editors_;
}

void AppDelegate::openEditor(const Chain& chain) { editors().open(chain); }

// Reached through willRebuildPluginsCallback; a controller that was never created has nothing to
// close.
void AppDelegate::closeEditors() {
  if (editors_) editors_->closeAll();
}

void AppDelegate::editorsClosed() {
  // An agent on this desktop has no Dock icon or activation policy to give back when
  // its last window closes: the status item is all that remains, unchanged.
}

std::function<void(const Chain&)> AppDelegate::openEditorCallback() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  return [weak](const Chain& chain) {
    if (auto self = weak.lock()) self->openEditor(chain);
  };
}

std::function<void()> AppDelegate::willRebuildPluginsCallback() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  return [weak] {
    if (auto self = weak.lock()) self->closeEditors();
  };
}

void AppDelegate::checkForUpdates() {
  if (updater_) updater_->checkForUpdates();
}

// Counts enabled chains only while the health is running. With three chains, two of them enabled,
// this gives 2 while running and 0 while searching, or when there is no supervisor.
int AppDelegate::liveChainCount() const {
  const auto& supervisor = agent_->supervisor();
  if (!supervisor) return 0;
  const auto snapshot = supervisor->published().snapshot;
  if (!snapshot.health.isRunning()) return 0;
  int n = 0;
  for (const auto& chain : snapshot.config.chains)
    if (chain.enabled) ++n;
  return n;
}

// Each URL is parsed and logged in redacted form; invalid ones are logged and skipped, and the
// others are handled in list order. Update and pair are posted to the main queue, so the pairing
// alert's nested loop runs outside this call.
void AppDelegate::handleURLs(const QList<QUrl>& urls, std::optional<RequestingApplication> sender) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  for (const QUrl& url : urls) {
    const auto command = URLCommand::parse(url);
    const std::string shown = URLCommand::redacted(url).toStdString();
    if (command.kind == URLCommand::Kind::invalid) {
      Log::lifecycle().error("unknown URL %{public}s", shown);
      continue;
    }
    Log::lifecycle().notice("opened by URL: %{public}s", shown);
    switch (command.kind) {
      case URLCommand::Kind::start:
        break;  // the agent shows nothing but its status item until asked
      case URLCommand::Kind::show:
        // Without a supervisor the window is only flagged, and microphoneAnswered opens it when it
        // reads the flag.
        if (agent_->supervisor())
          showMainWindow();
        else
          showWhenReady_ = true;
        break;
      case URLCommand::Kind::update:
        mainQueue_->async([weak] {
          if (auto self = weak.lock()) self->checkForUpdates();
        });
        break;
      case URLCommand::Kind::pair:
        mainQueue_->async([weak, token = command.token, sender] {
          if (auto self = weak.lock()) self->askToPair(token, sender);
        });
        break;
      case URLCommand::Kind::invalid:
        break;
    }
  }
}

// The wording depends on the sender: unknown, the expected bundle identifier, or another app named
// by its localized name, else its bundle identifier, else "An app".
QString AppDelegate::pairingSenderText(const std::optional<RequestingApplication>& sender) {
  if (!sender) return QStringLiteral("Something on this Mac is asking to control Vorlane as Quessa.");
  if (sender->bundleIdentifier == "com.quessa.app") return QStringLiteral("Quessa is asking to control Vorlane.");
  const QString name = !sender->localizedName.isEmpty()      ? sender->localizedName
                       : !sender->bundleIdentifier.isEmpty() ? sender->bundleIdentifier
                                                             : QStringLiteral("An app");
  return QStringLiteral("“") + name + QStringLiteral("” — not Quessa — is asking to control Vorlane.");
}

void AppDelegate::askToPair(const QString& token, std::optional<RequestingApplication> sender) {
  // One question at a time: a pair request that arrives while the alert's loop runs is dropped,
  // not queued.
  if (askingToPair_) {
    Log::lifecycle().notice("pair: a pairing question is already up; this one dropped");
    return;
  }
  askingToPair_ = true;
  AlertRequest request;
  request.message = QStringLiteral("Pair with Quessa?");
  request.informative =
      pairingSenderText(sender) +
      QStringLiteral(" Paired, it can set each vocal’s key and correction, switch Start with this Mac, and restart the "
                     "Engine. Only pair if you just clicked Pair in Quessa’s settings.");
  if (agent_->pairing()->isPaired())
    request.informative += QStringLiteral(
        "\n\nVorlane is paired already. This replaces that pairing: whatever was paired before will need to pair again.");
  request.buttons = {QStringLiteral("Pair"), QStringLiteral("Don’t Pair")};
  request.returnButton = std::nullopt;  // Return never pairs
  // Escape picks "Don't Pair" at index 1. Only a click on index 0 saves the token, so any other
  // way of closing the alert declines.
  request.escapeButton = 1;
  // The question runs a nested event loop: this delegate must outlive it.
  auto keep = shared_from_this();
  if (alerts().run(request).button == 0) {
    // A failed save is logged and shown in a second alert; the menu is still rebuilt and the flag
    // cleared afterward.
    try {
      agent_->pairing()->save(token.toStdString());
      Log::lifecycle().notice("paired with Quessa");
    } catch (const std::exception& e) {
      Log::lifecycle().error("pairing not saved: %{public}s", std::string(e.what()));
      AlertRequest failed;
      failed.message = QStringLiteral("Couldn’t save the pairing");
      failed.informative = QString::fromUtf8(e.what());
      alerts().run(failed);
    }
  } else {
    Log::lifecycle().notice("pairing declined");
  }
  rebuildMenu();
  // Cleared only after the alert returns, so any request made while the question was up was caught
  // by the guard above.
  askingToPair_ = false;
}

void AppDelegate::terminate() {
  // The destructor calls this too, so after an explicit call the shutdown is not repeated.
  if (terminated_) return;
  terminated_ = true;
  if (refreshTimer_) refreshTimer_->cancel();
  editors_.reset();  // every page silenced before the supervisor stops
  agent_->terminate();
  Log::lifecycle().notice("agent clean shutdown");
}

}  // namespace vorlane::ui
