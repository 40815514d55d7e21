#include "ui/agent/app_delegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QSystemTrayIcon>
#include <algorithm>

#include "platform/log.h"

namespace vorlane::ui {
namespace {

// The file manager's own "show this file" over D-Bus, else its folder opened; false
// when neither reached a file manager.
bool revealInFileManager(const std::filesystem::path& file) {
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{uri} << QString();
  const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace

AppDelegate::AppDelegate(app::HeadlessAgent::Setup setup, Ports ports, std::vector<std::string> arguments)
    : ports_(std::move(ports)), arguments_(std::move(arguments)), mainQueue_(setup.mainQueue) {
  if (!ports_.alerts) {
    ownAlerts_ = std::make_unique<QtAlertPresenter>();
    ports_.alerts = ownAlerts_.get();
  }
  if (!ports_.requestMicrophone) ports_.requestMicrophone = [](std::function<void(bool)> answer) { answer(true); };
  if (!ports_.trayAvailable) ports_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!ports_.openRoutingWindow) ports_.openRoutingWindow = [] {};
  if (!ports_.windowsOpen) ports_.windowsOpen = [] { return false; };
  if (!ports_.revealFile) ports_.revealFile = revealInFileManager;
  if (!ports_.openLoginItemsSettings) ports_.openLoginItemsSettings = [] {};
  if (!ports_.terminate) ports_.terminate = [] { QCoreApplication::quit(); };
  if (!ports_.updateFramework) ports_.updateFramework = systemUpdates;
  if (!ports_.loadConfig) ports_.loadConfig = [] { return Config::loadWithFault(); };
  agent_ = std::make_shared<app::HeadlessAgent>(std::move(setup));
  pairingQuestion_ = std::make_unique<PairingQuestion>(alerts(), agent_->pairing());
}

AppDelegate::~AppDelegate() { terminate(); }

AlertPresenter& AppDelegate::alerts() { return *ports_.alerts; }

void AppDelegate::launch() {
  Log::lifecycle().notice("agent launched");
  statusItem_.show([this] { rebuildMenu(); });
  trayAvailable_ = ports_.trayAvailable();
  if (!trayAvailable_) {
    Log::lifecycle().notice("no system tray to hold the status item: the routing window opens instead");
    showWhenReady_ = true;
  }
  buildMenu(placeholderSnapshot());
  std::weak_ptr<AppDelegate> weak = weak_from_this();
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
  ports_.requestMicrophone([weak, main](bool granted) {
    main->async([weak, granted] {
      if (auto self = weak.lock()) self->microphoneAnswered(granted);
    });
  });
}

void AppDelegate::microphoneAnswered(bool granted) {
  if (!granted) Log::lifecycle().notice("microphone access denied — audio-input chains unavailable");
  startEngine();
  const bool windowArgument = std::find(arguments_.begin(), arguments_.end(), "--window") != arguments_.end();
  if (windowArgument || showWhenReady_) {
    showWhenReady_ = false;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    mainQueue_->asyncAfter(kShowWindowDelay, [weak] {
      if (auto self = weak.lock()) self->showMainWindow();
    });
  }
}

void AppDelegate::startEngine() {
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
      if (auto self = weak.lock(); self && self->editors_) {
        self->editors_->hostsUnloaded();
        self->followEditorNames();
      }
    });
  });
  refreshTimer_ = mainQueue_->scheduleTimer(kRefreshInterval, kRefreshInterval, std::chrono::milliseconds(100), [weak] {
    if (auto self = weak.lock()) self->refreshOnTimer();
  });
}

void AppDelegate::refreshOnTimer() {
  followTray();
  refreshFromSupervisor();
  followEditorNames();
}

void AppDelegate::followEditorNames() {
  // The routing window may be closed: the pages follow the publication themselves.
  if (editors_ && agent_->supervisor()) editors_->followNames(agent_->supervisor()->published().snapshot.config.chains);
}

void AppDelegate::followTray() {
  const bool available = ports_.trayAvailable();
  if (available == trayAvailable_) return;
  trayAvailable_ = available;
  if (available) {
    // Windows that are open stay open: the user may be working in them.
    Log::lifecycle().notice("a system tray appeared: the status item is shown there");
    statusItem_.reappear();
    return;
  }
  Log::lifecycle().notice("the system tray went away: the status menu's items are in the windows' menus");
  if (!ports_.windowsOpen()) showMainWindow();
}

bool AppDelegate::hasStatusItem() const { return statusItem_.exists() && trayAvailable_; }

void AppDelegate::showMainWindow() {
  // The agent comes back whole, as a hidden application does: every window that "Hide"
  // hid, with the routing window in front.
  if (editors_) editors_->reappear();
  ports_.openRoutingWindow();
}

void AppDelegate::revealConfig() {
  AlertRequest request;
  request.style = AlertRequest::Style::warning;
  // Without a support folder there is no file to show, and nothing is opened.
  if (!Config::whyNoSupportDirectory().empty()) {
    request.message = QStringLiteral("There is no config.json to show");
  } else {
    if (ports_.revealFile(Config::filePath())) return;
    // Nothing answered: the user is told, and given the path to find the file by hand.
    request.message = QStringLiteral("Couldn’t open a file manager to show config.json");
  }
  request.informative = QString::fromStdString(Config::fileLocation());
  alerts().run(request);
}

void AppDelegate::checkForUpdates() {
  if (updater_) updater_->checkForUpdates();
}

int AppDelegate::liveChainCount() const { return agent_->liveChainCount(); }

void AppDelegate::terminate() {
  if (terminated_) return;
  terminated_ = true;
  if (refreshTimer_) refreshTimer_->cancel();
  editors_.reset();  // every page silenced before the supervisor stops
  agent_->terminate();
  Log::lifecycle().notice("agent clean shutdown");
}

}  // namespace vorlane::ui
