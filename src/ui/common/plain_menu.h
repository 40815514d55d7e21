#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;

namespace vorlane::ui {

// Turns a plain list of menu entries, each carrying its own action, into a QMenu
// that can be popped up at the mouse. The windows' pickers, the sound menu and the
// status menu describe their menus this way. A title too wide for a menu shows cut in
// its middle (MenuText::fitted, in the menu's font).
namespace PlainMenu {

struct Item {
  QString title;
  bool isSeparator = false;             // a separator line; title, action and children are ignored
  std::function<void()> action = [] {};  // run when the item is chosen
  std::vector<Item> children;           // non-empty: opens a submenu, and `action` never runs
  bool enabled = true;                  // false: a line that only informs
  std::optional<bool> checked;          // set: the item carries a check mark in this state
  // Told of the item's action once it is in its menu (a line whose text follows what
  // it stands for while the menu is open, say).
  std::function<void(QAction&)> made;
  // The title's last characters that stay whole while the part before them can be cut
  // (a chain's routing after its name).
  qsizetype keptEnd = 0;

  static Item separator() { return Item{{}, true, [] {}, {}}; }
};

// Holds one entry's action for the menu item that runs it. It is a child of its
// QAction, so the closure lives as long as the item, and as long as a run of it: an
// action that waits in an alert keeps its closure whole even when its menu is deleted
// meanwhile.
class Trampoline final : public QObject {
  Q_OBJECT
 public:
  Trampoline(std::function<void()> action, QObject* parent);

 public slots:
  void fire();

 private:
  std::shared_ptr<const std::function<void()>> action_;
};

// The menu an owner popped up last, kept until the next one replaces it or the owner
// goes. The menu let go is deleted later, by the event loop, and only once none of its
// actions runs: one may wait in an alert, whose loop would otherwise delete the menu
// under the click that chose it.
class Kept {
 public:
  Kept() = default;
  ~Kept();
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  QMenu& replace(std::unique_ptr<QMenu> menu);
  QMenu* get() const;
  // Closes the menu and lets it go, as the owner's going does.
  void letGo();

 private:
  QPointer<QMenu> menu_;
};

// A new menu with one item per entry, in order; it owns everything its actions need.
std::unique_ptr<QMenu> build(const std::vector<Item>& items);
// Puts one item per entry into `menu` before `before` (none: at the end); the items
// belong to the menu. Returns them in order.
std::vector<QAction*> insert(QMenu& menu, const std::vector<Item>& items, QAction* before = nullptr);
// Whether `menu` shows exactly `items`: titles, separators, enabling, check marks and
// submenus. A menu that does is left as it is rather than filled again.
bool shows(const QMenu& menu, const std::vector<Item>& items);
// Gives an item made from an entry the entry's new title, shown as `insert` shows it
// (cut in its middle when too wide); an open menu that grows with it past its screen's
// edge is moved back onto the screen.
void retitle(QAction& action, const QString& title);

}  // namespace PlainMenu
}  // namespace vorlane::ui
