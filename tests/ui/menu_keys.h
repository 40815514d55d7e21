#pragma once

// Menus driven as a person drives them: a menu bar's menu opened as a click on its
// title opens it, an item reached with the arrow keys and chosen with Return, so that
// the item's action runs inside the menu's own key handler.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace vorlane::ui::testing {

// Opens the menu under `bar`'s title at `index`; the open menu, or none.
inline QMenu* openBarMenu(QMenuBar& bar, int index = 0) {
  QAction* title = bar.actions().value(index);
  if (!title || !title->menu()) return nullptr;
  bar.setActiveAction(title);
  return title->menu()->isVisible() ? title->menu() : nullptr;
}

// Moves the open `menu`'s highlight to `item` with the Down key; whether it got there.
inline bool moveTo(QMenu& menu, QAction* item) {
  for (qsizetype i = 0; i <= menu.actions().size() && menu.activeAction() != item; ++i)
    QTest::keyClick(&menu, Qt::Key_Down);
  return menu.activeAction() == item;
}

// Reaches `item` on the open `menu` and presses Return on it.
inline bool chooseByKeys(QMenu& menu, QAction* item) {
  if (!moveTo(menu, item)) return false;
  QTest::keyClick(&menu, Qt::Key_Return);
  return true;
}

}  // namespace vorlane::ui::testing
