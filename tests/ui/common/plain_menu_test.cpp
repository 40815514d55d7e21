// Menus built from plain entries: order, separators, submenus and which closure runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <string>

#include "../qt_test_app.h"
#include "ui/common/plain_menu.h"

namespace vorlane::ui {
namespace {

using PlainMenu::Item;

TEST(PlainMenu, EntriesBecomeItemsInOrder) {
  testing::testApp();
  EXPECT_TRUE(PlainMenu::build({})->actions().isEmpty());

  std::string ran;
  auto menu = PlainMenu::build({
      Item{"Choir", false, [&] { ran += "choir;"; }, {}},
      Item::separator(),
      Item{"Rock & Roll", false, [] {}, {}},
  });
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Choir");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Rock && Roll");  // shown as typed, no mnemonic
  for (QAction* a : {actions[0], actions[2]}) {
    EXPECT_TRUE(a->isEnabled());  // even a leaf whose action does nothing
    EXPECT_TRUE(a->shortcut().isEmpty());
    EXPECT_EQ(a->menu(), nullptr);
  }
  actions[2]->trigger();
  EXPECT_EQ(ran, "");
}

TEST(PlainMenu, LeafRunsItsOwnClosureOnceAfterTheListIsGone) {
  testing::testApp();
  std::string ran;
  std::unique_ptr<QMenu> menu;
  {
    std::vector<Item> items{
        Item{"A", false, [&] { ran += "A;"; }, {}},
        Item{"B", false, [&] { ran += "B;"; }, {}},
    };
    menu = PlainMenu::build(items);
  }
  menu->actions()[1]->trigger();
  EXPECT_EQ(ran, "B;");
}

// A rebuild may replace the menu while one of its actions waits in an alert: the
// action still has everything it captured when the alert returns.
TEST(PlainMenu, AnActionKeepsWhatItCapturedWhenItsMenuIsDeletedUnderIt) {
  testing::testApp();
  std::unique_ptr<QMenu> menu;
  std::string seen;
  menu = PlainMenu::build({Item{"Save current as…", false,
                                [&menu, &seen, plugin = std::string("A plug-in name longer than any short string")] {
                                  menu.reset();
                                  seen = plugin;
                                },
                                {}}});
  menu->actions()[0]->trigger();
  EXPECT_EQ(seen, "A plug-in name longer than any short string");
}

TEST(PlainMenu, ChildrenOpenSubmenusAndTheParentsActionNeverRuns) {
  testing::testApp();
  std::string ran;
  auto menu = PlainMenu::build({
      Item{"Output",
           false,
           [&] { ran += "parent;"; },
           {Item{"Speakers", false, [&] { ran += "speakers;"; }, {}},
            Item{"More", false, [] {}, {Item{"Deep", false, [&] { ran += "deep;"; }, {}}}}}},
  });
  ASSERT_EQ(menu->actions().size(), 1);
  QAction* parent = menu->actions()[0];
  EXPECT_EQ(parent->text(), "Output");
  QMenu* sub = parent->menu();
  ASSERT_NE(sub, nullptr);
  parent->trigger();
  ASSERT_EQ(sub->actions().size(), 2);
  sub->actions()[0]->trigger();
  QMenu* deeper = sub->actions()[1]->menu();
  ASSERT_NE(deeper, nullptr);
  ASSERT_EQ(deeper->actions().size(), 1);
  deeper->actions()[0]->trigger();
  EXPECT_EQ(ran, "speakers;deep;");
}

// An open menu whose item takes a longer title grows in place; where that would run
// off the screen it moves back onto it, whole, or with its start on it when it is
// wider than the screen.
TEST(PlainMenu, AnOpenMenuRetitledWiderStaysOnItsScreen) {
  testing::testApp();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QString title;
    bool fits;
  };
  const Case cases[] = {
      {"wider", "config.json could not be read (it can be read by other users, who could see the token)", true},
      {"wider than the screen", QString(400, QChar('w')), false},
  };
  for (const Case& c : cases) {
    auto menu = PlainMenu::build({Item{"Searching", false, [] {}, {}}, Item{"Quit", false, [] {}, {}}});
    menu->popup(QPoint(room.right() - menu->sizeHint().width() - 2, room.top() + 40));
    ASSERT_TRUE(menu->isVisible()) << c.name;
    const int top = menu->y();
    const int before = menu->width();
    PlainMenu::retitle(*menu->actions()[0], c.title);
    EXPECT_GT(menu->width(), before) << c.name;
    EXPECT_EQ(menu->y(), top) << c.name;
    if (c.fits) {
      EXPECT_TRUE(room.contains(menu->geometry())) << c.name;
      EXPECT_EQ(menu->geometry().right(), room.right()) << c.name;  // moved no further than it takes
    } else {
      EXPECT_GT(menu->width(), room.width()) << c.name;
      EXPECT_EQ(menu->x(), room.left()) << c.name;
    }
    menu->hide();
  }
}

}  // namespace
}  // namespace vorlane::ui
