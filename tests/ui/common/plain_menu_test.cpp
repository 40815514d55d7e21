// Menus built from plain entries: order, separators, submenus and which closure runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <string>

#include "../qt_test_app.h"
#include "ui/common/menu_text.h"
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
// off the screen it moves back onto it. A title longer than any line may be is cut to
// the menu's width, so the menu stays whole on the screen.
TEST(PlainMenu, AnOpenMenuRetitledWiderStaysOnItsScreen) {
  testing::testApp();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QString title;
    bool cut;
  };
  const Case cases[] = {
      {"wider", "config.json could not be read (it can be read by other users, who could see the token)", false},
      {"far wider than a menu's line", QString(400, QChar('w')), true},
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
    EXPECT_TRUE(room.contains(menu->geometry())) << c.name;
    EXPECT_EQ(menu->geometry().right(), room.right()) << c.name;  // moved no further than it takes
    EXPECT_EQ(menu->actions()[0]->text().contains("…"), c.cut) << c.name;
    menu->hide();
  }
}

// A title wider than a menu's line (a long name in it) is cut in its middle, in the
// menu's font, showing its start and its end; the end it keeps whole (a chain's
// routing) is cut only once the name is down to its least, and then in its own middle.
TEST(PlainMenu, LongTitlesAreCutInTheirMiddleToTheLinesWidth) {
  testing::testApp();
  QString name = "Alto";
  while (name.size() < 300) name += " Very Long Name";
  name += " Finale";
  QString sources = "in";
  while (sources.size() < 300) sources += " Keys Port";
  const QString routing = ": Sim Keyboard, Sim Drum Pads, Sim Strings → Sim Pad → out 1+2  ⚠";
  const QString longRouting = ": " + sources + " → Pad → out 1";
  struct Case {
    const char* what;
    QString title;
    qsizetype keptEnd;
    int cuts;              // how many "…" the line shows
    QString start, end;    // what it starts and ends with when cut
  };
  const Case cases[] = {
      {"short", "Choir & Strings", 0, 0, {}, {}},
      {"short, with an end kept", "  Lead: in 1 → Sim Tune → out 1", 21, 0, {}, {}},
      {"a long name", "● " + name, 0, 1, "● Alto Very", "Long Name Finale"},
      // The routing is longer than half a line: cut in the line's middle it would lose its start.
      {"a long name before its routing", "  " + name + routing, routing.size(), 1, "  Alto Very", "Finale" + routing},
      {"a long name and a long routing", "  " + name + longRouting, longRouting.size(), 2, "  Alto Very",
       "Port → Pad → out 1"},
  };
  for (const Case& c : cases) {
    Item item{c.title, false, [] {}, {}};
    item.keptEnd = c.keptEnd;
    Item parent{c.title, false, [] {}, {Item{"Inside", false, [] {}, {}}}};
    const auto menu = PlainMenu::build({item, parent});
    const QFontMetrics metrics(menu->font());
    const int bound = MenuText::maxWidth(menu->font());
    for (const QAction* a : menu->actions())
      EXPECT_LE(metrics.horizontalAdvance(a->text().replace("&&", "&")), bound) << c.what;
    EXPECT_EQ(menu->actions()[1]->text().contains("…"), c.cuts > 0) << c.what;  // a submenu's title too
    const QString shown = menu->actions()[0]->text().replace("&&", "&");
    EXPECT_EQ(shown.count("…"), c.cuts) << c.what << ": " << shown.toStdString();
    if (c.cuts == 0) {
      EXPECT_EQ(shown, c.title) << c.what;
      continue;
    }
    EXPECT_TRUE(shown.startsWith(c.start)) << c.what << ": " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.end)) << c.what << ": " << shown.toStdString();
    // What stands around each cut comes from the title, in its order.
    qsizetype from = 0;
    for (const QString& piece : shown.split("…")) {
      const qsizetype at = c.title.indexOf(piece, from);
      EXPECT_GE(at, from) << c.what << ": " << piece.toStdString();
      from = at + piece.size();
    }
  }
}

}  // namespace
}  // namespace vorlane::ui
