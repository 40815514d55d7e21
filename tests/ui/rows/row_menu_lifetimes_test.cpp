// The rows' menus outlive what they act on: the model keeps a menu open while the
// routing view deletes the row whose chain left the configuration, and replaces it
// while one of its actions waits in an alert. The alerts are Qt's own.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "audio/sounds/preset_store.h"
#include "row_fixture.h"
#include "ui/routing/routing_view.h"
#include "ui/rows/plugin_column.h"

namespace vorlane::ui::testing {
namespace {

class RowMenuLifetimes : public RowFixture {
 protected:
  RowMenuLifetimes() { addDevice("desk", "Sim Desk", 8, 4); }

  static QAction* item(QMenu* menu, const QString& title) {
    if (menu)
      for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
  }
  static QPushButton* button(QMessageBox& box, const QString& title) {
    for (auto* b : box.findChildren<QPushButton*>())
      if (b->text() == title) return b;
    return nullptr;
  }
};

// The row's sound menu: "Save current as…" asks on the routing window, and while it
// asks the user opens the chain's "in 1" menu, which replaces the sound menu.
TEST_F(RowMenuLifetimes, ASaveAlertAsksOnTheRoutingWindowAndOutlivesItsMenu) {
  run({audioChain("Lead", "desk", {1}, {1}, "Sim Gain")});
  QWidget routingWindow;
  auto* row = new ChainRow(*model, model->meters(), model->snapshot().config.chains.at(0), &routingWindow);
  routingWindow.show();
  ASSERT_TRUE(row->status() && row->status()->pluginName);
  row->pluginColumn()->soundButton()->click();
  QAction* save = item(model->lastMenu(), "Save current as…");
  ASSERT_NE(save, nullptr);

  QObject scope;  // the timers go with the test
  QWidget* alertParent = nullptr;
  QTimer::singleShot(50, &scope, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    alertParent = box->parentWidget();
    row->showChannelMenu(ChainRow::Side::input, 0, 2);
    // The event loop runs on under the alert, and deletes the menu it replaced.
    QTimer::singleShot(50, box, [box] {
      QTest::keyClicks(box->findChild<QLineEdit*>(), "Verse");
      button(*box, "Save")->click();
    });
  });
  // Whatever the save asks next is dismissed.
  QTimer later;
  QObject::connect(&later, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && !box->findChild<QLineEdit*>()) box->done(-1);
  });
  later.start(300);
  save->trigger();
  later.stop();

  EXPECT_EQ(alertParent, &routingWindow);
  EXPECT_EQ(model->lastMenu()->actions().size(), 2);  // "in 1", "in 2"
  std::vector<std::string> saved;
  for (const auto& entry : PresetStore::list("Sim Gain")) saved.push_back(entry.name);
  EXPECT_EQ(saved, std::vector<std::string>{"Verse"});
}

// A row menu stays open while its chain leaves the configuration (a reload of a file
// without it, or its removal) and the routing view deletes its row: an item picked
// then does nothing.
TEST_F(RowMenuLifetimes, AnItemPickedAfterItsRowIsGoneDoesNothing) {
  const Chain lead = audioChain("Lead", "desk", {1}, {1});
  const Chain bass = audioChain("Bass", "desk", {2}, {2}, "Sim Gain");
  run({lead, bass});
  RoutingView view(*model);
  const auto bassRow = [&]() -> ChainRow* {
    for (ChainRow* r : view.rows())
      if (r->chain().id == bass.id) return r;
    return nullptr;
  };
  const auto reload = [&] {
    Config file = config();
    std::erase_if(file.chains, [&](const Chain& c) { return c.id == bass.id; });
    ASSERT_TRUE(file.save());
    supervisor->reloadConfig();
  };
  const auto remove = [&] { supervisor->removeChain(bass.id); };
  struct Case {
    const char* what;
    std::function<void(ChainRow&)> open;
    std::function<void()> leave;
  };
  using Side = ChainRow::Side;
  for (const Case& c : {
           Case{"in 2, reload", [](ChainRow& r) { r.showChannelMenu(Side::input, 0, 8); }, reload},
           Case{"out 1, removal", [](ChainRow& r) { r.showChannelMenu(Side::output, 0, 4); }, remove},
           Case{"input device, removal", [](ChainRow& r) { r.showInputDeviceMenu(); }, remove},
           Case{"output device, reload", [](ChainRow& r) { r.showOutputDeviceMenu(); }, reload},
           Case{"plug-in, reload", [](ChainRow& r) { r.showPluginMenu(); }, reload},
           Case{"range, removal", [](ChainRow& r) { r.showRangeMenu(); }, remove},
       }) {
    SCOPED_TRACE(c.what);
    if (!bassRow()) {
      supervisor->addChain(bass);
      publish();
    }
    ASSERT_NE(bassRow(), nullptr);
    c.open(*bassRow());
    QMenu* menu = model->lastMenu();
    ASSERT_NE(menu, nullptr);
    c.leave();
    publish();
    ASSERT_EQ(bassRow(), nullptr);

    const std::vector<Chain> before = config().chains;
    events.clear();
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) a->trigger();
    publish();
    EXPECT_EQ(config().chains, before);
    EXPECT_TRUE(events.empty());
  }
}

}  // namespace
}  // namespace vorlane::ui::testing
