#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_agent.h"
#include "platform/desktop_entries.h"
#include "platform/process_tree.h"
#include "supervisor/published_state.h"
#include "ui/agent/pairing_question.h"
#include "ui/agent/status_item.h"
#include "ui/common/alert.h"
#include "ui/common/app_menu.h"
#include "ui/common/config_warning.h"
#include "ui/common/plain_menu.h"
#include "ui/plugins/plugins_window.h"
#include "ui/routing/engine_updater.h"

class QSystemTrayIcon;

namespace vorlane::ui {

// The desktop agent's composition root: the status item and its menu, the engine
// start through the headless agent, vorlane:// URLs and the pairing question, the
// updater, and termination. Main thread only, except what the control server calls.
//
// Each flow has its own file: the launch sequence and termination here, the status
// menu in status_menu.cpp (its tray icon and menu are a `StatusItem`), URL handling in
// url_handling.cpp, the pairing question in pairing_question.cpp (a `PairingQuestion`)
// and the plug-in editor windows in editor_windows.cpp.
class AppDelegate final : public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr platform::Duration kRefreshInterval = std::chrono::seconds(2);
  static constexpr platform::Duration kShowWindowDelay = std::chrono::milliseconds(1500);

  // What the delegate reaches of the desktop. Left empty, each has a sound default.
  struct Ports {
    AlertPresenter* alerts = nullptr;  // none: Qt dialogs
    // Asks for microphone access and answers on any thread. Default: granted (Linux
    // has no such permission).
    std::function<void(std::function<void(bool)>)> requestMicrophone;
    // Whether a tray host shows status items. Default: Qt's answer.
    std::function<bool()> trayAvailable;
    // The routing window; the routing window is open or the editor holds pages.
    std::function<void()> openRoutingWindow;
    std::function<bool()> windowsOpen;
    // Shows a file selected in the file manager; false when no file manager could be
    // opened.
    std::function<bool(const std::filesystem::path&)> revealFile;
    // The system's Login Items settings (none on Linux).
    std::function<void()> openLoginItemsSettings;
    // Ends the application's event loop.
    std::function<void()> terminate;
    std::function<std::unique_ptr<UpdateFramework>()> updateFramework;
    std::function<LoadedConfig()> loadConfig;
  };

  AppDelegate(app::HeadlessAgent::Setup setup, Ports ports, std::vector<std::string> arguments = {});
  ~AppDelegate();

  // The launch sequence.
  void launch();
  void microphoneAnswered(bool granted);
  void startEngine();
  void handleURLs(const QList<QUrl>& urls, std::optional<RequestingApplication> sender = std::nullopt);
  void askToPair(const QString& token, std::optional<RequestingApplication> sender);
  void refreshFromSupervisor();
  // The 2 s refresh: the tray's coming and going, the status item, and the names of
  // the "Plugins" window's pages.
  void refreshOnTimer();
  void refreshStatus(const SupervisorSnapshot& snapshot);
  // Brings the status menu up to date with `snapshot`; while it is open, only the texts
  // of the config lines it has.
  void buildMenu(const SupervisorSnapshot& snapshot);
  void rebuildMenu();  // from the supervisor's snapshot, or the placeholder
  // The status menu's items but "Quit": the status menu, and the windows' application
  // menu while there is no status item, are filled from this one list.
  std::vector<PlainMenu::Item> statusItems(const SupervisorSnapshot& snapshot);
  // Whether a tray shows the status item (as of the last refresh).
  bool hasStatusItem() const;
  // What the agent's windows put in their application menu.
  AppMenu::Actions appMenuActions();
  void toggleLoginItem();
  void showMainWindow();
  // "Reveal Config in File Manager": config.json shown in the file manager, or, when
  // none opens, an alert that gives its full path; without a support folder, an alert
  // that says there is none and why, and nothing opened.
  void revealConfig();

  // ---- plug-in editor windows ----
  // The routing window's request to open the editor of a chain's running plug-in.
  void openEditor(const Chain& chain);
  // The routing window's notice that plug-ins are about to be rebuilt: the "Plugins"
  // window closes, if it is open.
  void closeEditors();
  // Run once the "Plugins" window has closed.
  void editorsClosed();
  bool editorPagesOpen() const { return editors_ && !editors_->panes().empty(); }
  // The "Plugins" window's controller, made on first use and kept.
  PluginsWindowController& editors();
  // What the routing pane's creator passes on as the pane's open-editor and
  // rebuild-notice callbacks; both hold the delegate weakly.
  std::function<void(const Chain&)> openEditorCallback();
  std::function<void()> willRebuildPluginsCallback();
  void checkForUpdates();
  int liveChainCount() const;
  // Stops the server and the supervisor (bounded wait) and logs the shutdown. Once.
  void terminate();

  static SupervisorSnapshot placeholderSnapshot();
  static QString statusTitle(const SupervisorHealth& health) { return StatusItem::titleFor(health); }
  static QIcon statusIcon(const QString& title) { return StatusItem::icon(title); }
  static QString pairingSenderText(const std::optional<RequestingApplication>& sender) {
    return PairingQuestion::senderText(sender);
  }
  // The application that `asker` (the launching process of whoever handed URLs over,
  // `ProcessTree::launchingProcess`) is: named by the desktop entry that runs its
  // program, else by the program's file name.
  static RequestingApplication requestingApplication(
      const platform::ProcessInfo& asker, const platform::DesktopEntries& entries = platform::DesktopEntries());

  QMenu& statusMenu() { return statusItem_.menu(); }
  const QString& statusTitle() const { return statusItem_.title(); }
  QSystemTrayIcon* trayIcon() const { return statusItem_.trayIcon(); }
  const std::shared_ptr<app::HeadlessAgent>& agent() const { return agent_; }
  EngineUpdater& updater() { return *updater_; }
  bool askingToPair() const { return pairingQuestion_->isAsking(); }
  bool showWhenReady() const { return showWhenReady_; }

 private:
  // A status menu item whose action runs on the delegate, queued and only while it exists.
  PlainMenu::Item makeMenuItem(const QString& title, std::function<void(AppDelegate&)> action);
  SupervisorSnapshot currentSnapshot() const;
  void followTray();
  // The config lines of an open status menu, and of the windows' application menus
  // that carry its items, say what became of each under `snapshot`.
  void followConfigLines(const SupervisorSnapshot& snapshot);
  // Each editor page takes its chain's name from the supervisor's publication.
  void followEditorNames();
  AlertPresenter& alerts();

  Ports ports_;
  std::vector<std::string> arguments_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::shared_ptr<app::HeadlessAgent> agent_;
  std::unique_ptr<AlertPresenter> ownAlerts_;
  std::unique_ptr<PairingQuestion> pairingQuestion_;
  StatusItem statusItem_;
  std::unique_ptr<EngineUpdater> updater_;
  std::unique_ptr<PluginsWindowController> editors_;
  std::shared_ptr<platform::Cancellable> refreshTimer_;
  // The config lines of the status menu and of the application menus that carry its
  // items, as each menu was last filled, each with its item.
  std::vector<std::pair<ConfigLine, QPointer<QAction>>> configLineItems_;
  bool trayAvailable_ = false;
  bool engineStarted_ = false;
  bool showWhenReady_ = false;
  bool terminated_ = false;
};

}  // namespace vorlane::ui
