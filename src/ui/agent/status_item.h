#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "supervisor/supervisor_health.h"
#include "ui/common/plain_menu.h"

namespace vorlane::ui {

// The agent's status item: a tray icon that draws the health's glyph, with the
// health label as its tooltip, and the one status menu, which is refilled in place
// for the whole run. A right click opens the menu, and so does a left click, the
// first thing a person tries.
class StatusItem final : public QObject {
 public:
  StatusItem();
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Makes and shows the tray icon with the searching glyph. `aboutToShow` runs each
  // time the menu is about to open.
  void show(std::function<void()> aboutToShow);
  // Shows the icon again after the tray it sat in went away and came back.
  void reappear();
  // Redraws the icon when the title changes.
  void setTitle(const QString& title);
  void setToolTip(const QString& text);
  // Whether the user holds the menu open: a refill then would close it under the pointer.
  bool isOpen() const;
  // Fills the menu with `items` unless it already shows them.
  void fill(const std::vector<PlainMenu::Item>& items);

  QMenu& menu() { return *menu_; }
  const QString& title() const { return title_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  bool exists() const { return tray_ != nullptr; }

  // "●" running, "⚠" failed, "◌" searching.
  static QString titleFor(const SupervisorHealth& health);
  // The glyph drawn into an icon, since a tray shows icons and not text: light with a
  // dark outline, so that it reads on a dark panel and on a light one alike.
  static QIcon icon(const QString& title);

 protected:
  // Keeps the menu open through the second click of a double click on the icon.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void activated(QSystemTrayIcon::ActivationReason reason);
  // Opens the menu at the pointer unless it is open.
  void openAtPointer();

  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;  // after the menu: it goes first, as it points at it
  QString title_;
  std::chrono::steady_clock::time_point openedAt_;  // when a click on the icon last opened the menu
};

}  // namespace vorlane::ui
