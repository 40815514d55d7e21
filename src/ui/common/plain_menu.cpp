#include "ui/common/plain_menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <cassert>

#include "ui/common/menu_text.h"

namespace vorlane::ui::PlainMenu {

Trampoline::Trampoline(std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::make_shared<const std::function<void()>>(std::move(action))) {
  assert(*action_);
}

namespace {

// On the outermost menu of an item: how many of its actions run now, and whether it
// is to be deleted once none does.
constexpr const char* kRunning = "plainMenuRunning";
constexpr const char* kLetGo = "plainMenuLetGo";

QMenu* outermostMenu(QObject* object) {
  QMenu* found = nullptr;
  for (; object; object = object->parent())
    if (auto* menu = qobject_cast<QMenu*>(object)) found = menu;
  return found;
}

}  // namespace

void Trampoline::fire() {
  // The run holds the closure, and its menu stays while it runs: an action may wait in
  // an alert while a rebuild lets go of the menu it was chosen from.
  const auto running = action_;
  QPointer<QMenu> menu = outermostMenu(parent());
  if (menu) menu->setProperty(kRunning, menu->property(kRunning).toInt() + 1);
  if (*running) (*running)();
  if (!menu) return;
  const int left = menu->property(kRunning).toInt() - 1;
  menu->setProperty(kRunning, left);
  if (left == 0 && menu->property(kLetGo).toBool()) menu->deleteLater();
}

Kept::~Kept() { letGo(); }

QMenu& Kept::replace(std::unique_ptr<QMenu> menu) {
  letGo();
  menu_ = menu.release();
  return *menu_;
}

QMenu* Kept::get() const { return menu_.data(); }

void Kept::letGo() {
  if (!menu_) return;
  menu_->hide();  // nothing is picked from it any more
  if (menu_->property(kRunning).toInt() > 0)
    menu_->setProperty(kLetGo, true);  // its running action deletes it when it returns
  else
    menu_->deleteLater();
  menu_ = nullptr;
}

namespace {

// Titles are shown as given, cut only where too wide for `font`: '&' is not a mnemonic
// marker here.
QString shown(const QString& title, const QFont& font, qsizetype keptEnd = 0) {
  QString text = MenuText::fitted(title, font, keptEnd);
  text.replace('&', "&&");
  return text;
}

QString shown(const Item& item, const QMenu& menu) { return shown(item.title, menu.font(), item.keptEnd); }

// The font of a menu that shows `action`: the first one's, else what a menu has.
QFont menuFont(const QAction& action) {
  for (QObject* shownIn : action.associatedObjects())
    if (const auto* menu = qobject_cast<const QMenu*>(shownIn)) return menu->font();
  return QApplication::font("QMenu");
}

}  // namespace

std::vector<QAction*> insert(QMenu& menu, const std::vector<Item>& items, QAction* before) {
  std::vector<QAction*> added;
  for (const Item& item : items) {
    QAction* action = nullptr;
    if (item.isSeparator) {
      action = new QAction(&menu);
      action->setSeparator(true);
    } else if (!item.children.empty()) {
      // The submenu belongs to the parent menu, so it goes with it.
      auto* sub = new QMenu(shown(item, menu), &menu);
      insert(*sub, item.children);
      action = sub->menuAction();
    } else {
      action = new QAction(shown(item, menu), &menu);
      auto* trampoline = new Trampoline(item.action ? item.action : [] {}, action);
      QObject::connect(action, &QAction::triggered, trampoline, &Trampoline::fire);
    }
    if (!item.isSeparator) {
      action->setEnabled(item.enabled);
      if (item.checked) {
        action->setCheckable(true);
        action->setChecked(*item.checked);
      }
    }
    menu.insertAction(before, action);
    added.push_back(action);
    if (item.made) item.made(*action);
  }
  return added;
}

bool shows(const QMenu& menu, const std::vector<Item>& items) {
  const QList<QAction*> actions = menu.actions();
  if (size_t(actions.size()) != items.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const QAction* a = actions[i];
    const Item& item = items[i];
    if (a->isSeparator() != item.isSeparator) return false;
    if (item.isSeparator) continue;
    if (a->text() != shown(item, menu) || a->isEnabled() != item.enabled) return false;
    if (a->isCheckable() != item.checked.has_value() || (item.checked && a->isChecked() != *item.checked)) return false;
    const QMenu* sub = a->menu();
    if ((sub != nullptr) != !item.children.empty()) return false;
    if (sub && !shows(*sub, item.children)) return false;
  }
  return true;
}

namespace {

// Moves a menu that runs off its screen back onto it, by as little as it takes; one
// wider or taller than the screen keeps its start on it.
void keepOnScreen(QMenu& menu) {
  const QScreen* screen = menu.screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  QRect at = menu.geometry();
  if (at.right() > room.right()) at.moveRight(room.right());
  if (at.bottom() > room.bottom()) at.moveBottom(room.bottom());
  if (at.left() < room.left()) at.moveLeft(room.left());
  if (at.top() < room.top()) at.moveTop(room.top());
  if (at.topLeft() != menu.pos()) menu.move(at.topLeft());
}

}  // namespace

void retitle(QAction& action, const QString& title) {
  const QString text = shown(title, menuFont(action));
  if (action.text() == text) return;
  // An open menu takes the new width at once, growing from its left edge.
  action.setText(text);
  for (QObject* shownIn : action.associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(shownIn); menu && menu->isVisible()) keepOnScreen(*menu);
}

std::unique_ptr<QMenu> build(const std::vector<Item>& items) {
  auto menu = std::make_unique<QMenu>();
  insert(*menu, items);
  return menu;
}

}  // namespace vorlane::ui::PlainMenu
