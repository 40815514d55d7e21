#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTabBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/chain.h"
#include "supervisor/device_supervisor.h"
#include "ui/common/app_menu.h"
#include "ui/plugins/plugin_pane.h"

namespace vorlane::ui {

// The one "Plugins" window: a page per chain whose plug-in editor was opened, in the
// order they were opened, a switcher at the top to move between them, and the window
// fitted to the page on show and to the screen. Main thread only.
class PluginsWindowController final : public QObject {
 public:
  using LiveHost = DeviceSupervisor::LiveHost;

  static constexpr QSize kInitialContentSize{720, 420};
  static constexpr int kScreenMargin = 40;
  static constexpr int kNoSwitcherHeight = 40;

  struct Services {
    // A chain's live plug-in host by chain id (the supervisor's look-up); none when
    // the chain runs no loaded plug-in.
    std::function<std::optional<LiveHost>(const std::string& chainID)> liveHost;
    // The sound operations given to each page; none without a supervisor.
    std::function<std::shared_ptr<ControlSurface>()> surface;
    PluginPane::Services pane;
    // The application menu, which this window carries as the routing window does.
    AppMenu::Actions menu;
  };

  // `onClose` runs after the window has closed.
  PluginsWindowController(Services services, std::function<void()> onClose);
  ~PluginsWindowController() override;
  PluginsWindowController(const PluginsWindowController&) = delete;
  PluginsWindowController& operator=(const PluginsWindowController&) = delete;

  // Opens (or fronts) the editor of a chain's running plug-in; false, with the log
  // line, when the chain runs no loaded plug-in.
  bool open(const Chain& chain);
  // Closes the window, and so every page.
  void closeAll();
  // Shows the window again when it holds pages but is hidden ("Hide" hid it), behind
  // the windows already shown.
  void reappear();
  // Each page takes its chain's name, by chain id, from `chains` (the supervisor's
  // published configuration); a page whose chain is not there keeps its name.
  void followNames(const std::vector<Chain>& chains);
  // Some plug-in hosts were unloaded: each page whose chain now runs another host is
  // opened again on it, and a page whose chain runs none is closed.
  void hostsUnloaded();

  void show(const std::string& chainID, const std::string& chainName, LiveHost live,
            std::shared_ptr<ControlSurface> surface);
  void select(const std::string& chainID);
  void buildWindow();
  void fitWindow();
  void rebuildSwitcher();

  const std::vector<std::unique_ptr<PluginPane>>& panes() const { return panes_; }
  PluginPane* pane(const std::string& chainID) const;
  const std::optional<std::string>& selectedID() const { return selectedID_; }
  QWidget* window() const { return window_; }
  QTabBar* switcher() const { return switcher_; }
  QMenuBar* menuBar() const { return menuBar_; }
  QWidget* container() const { return container_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void switcherChanged(int index);
  // The window's title: the selected page's chain name and its plug-in's.
  void updateTitle();
  void windowWillClose();
  void front();
  // Takes one page out (closing it), keeping the window while others remain.
  void removePane(size_t index);

  Services services_;
  std::vector<std::unique_ptr<PluginPane>> panes_;
  std::optional<std::string> selectedID_;
  QPointer<QWidget> window_;
  QPointer<QTabBar> switcher_;
  QPointer<QMenuBar> menuBar_;
  QPointer<QWidget> container_;
  std::function<void()> onClose_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane::ui
