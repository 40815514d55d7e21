#include "ui/plain_menu.h"

#include <QAction>
#include <QMenu>
#include <cassert>

namespace vorlane::ui::PlainMenu {

Trampoline::Trampoline(std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::move(action)) {
  assert(action_);
}

void Trampoline::fire() {
  if (action_) action_();
}

namespace {

void fill(QMenu& menu, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.isSeparator) {
      menu.addSeparator();
      continue;
    }
    // Titles are shown as given: '&' is not a mnemonic marker here.
    QString title = item.title;
    title.replace('&', "&&");
    if (!item.children.empty()) {
      // The submenu belongs to the parent menu, so it goes with it.
      auto* sub = new QMenu(title, &menu);
      fill(*sub, item.children);
      menu.addMenu(sub);
      continue;
    }
    QAction* action = menu.addAction(title);
    action->setEnabled(true);
    auto* trampoline = new Trampoline(item.action ? item.action : [] {}, action);
    QObject::connect(action, &QAction::triggered, trampoline, &Trampoline::fire);
  }
}

}  // namespace

std::unique_ptr<QMenu> build(const std::vector<Item>& items) {
  auto menu = std::make_unique<QMenu>();
  fill(*menu, items);
  return menu;
}

}  // namespace vorlane::ui::PlainMenu
