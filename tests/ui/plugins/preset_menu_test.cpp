// The sound menu over a fake supervisor: its items, and each dialog's texts and outcomes.
#include <gtest/gtest.h>

#include <QMenu>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "../fake_alerts.h"
#include "../qt_test_app.h"
#include "audio/plugins/plugin_host.h"
#include "audio/sounds/preset_store.h"
#include "platform/log.h"
#include "supervisor/control_surface.h"
#include "support/temp_home.h"
#include "ui/common/menu_text.h"
#include "ui/common/plain_menu.h"
#include "ui/plugins/preset_menu.h"

namespace vorlane::ui {
namespace {

// The plugin every test uses: the fake surface reports an active sound only for this name, and
// storeSound files each sound under it.
const std::string kPlugin = "Equator2";

// Fake supervisor: each call is recorded as one "verb sound / plugin" line in calls, so tests
// compare the exact order of calls the menu made, while onSave and onDelete let a test make a call
// throw or return another size.
class SoundsSurface final : public ControlSurface {
 public:
  // With `active` unset, the menu has no active sound and offers no Replace or Delete item.
  std::optional<std::string> activePreset(const std::string& plugin) const override {
    return plugin == kPlugin ? active : std::nullopt;
  }
  void recallPreset(const std::string& sound, const std::string& plugin) override {
    calls.push_back("recall " + sound + " / " + plugin);
  }
  // The returned number is the size that appears in the log line, 4096 unless onSave says
  // otherwise; a forced save gets " force" added so a Save Anyway retry can be told from the first
  // try.
  int64_t savePreset(const std::string& sound, const std::string& plugin, bool force) override {
    calls.push_back("save " + sound + " / " + plugin + (force ? " force" : ""));
    return onSave ? onSave(force) : 4096;
  }
  void deletePreset(const std::string& sound, const std::string& plugin) override {
    calls.push_back("delete " + sound + " / " + plugin);
    // The call is recorded before onDelete runs, so a throwing handler still leaves its delete
    // line in calls.
    if (onDelete) onDelete();
  }

  std::optional<std::string> active;
  std::function<int64_t(bool force)> onSave;
  std::function<void()> onDelete;
  std::vector<std::string> calls;
};

// A saved sound on disk, as the store keeps it.
void storeSound(const std::string& name) {
  // Writes a one-character file at the store's path for this sound and then registers its name, so
  // the menu lists it; the parent folder is created first because ofstream does not create
  // directories.
  const auto file = PresetStore::url(kPlugin, name);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  PresetStore::setName(name, kPlugin);
}

class PresetMenuTest : public ::testing::Test {
 protected:
  // Makes sure the test program's QApplication exists before any test builds a menu or widget.
  PresetMenuTest() { testing::testApp(); }

  // The context every menu call gets: the plugin, the fake surface, an optional window for alerts
  // to attach to, a callback that counts changes, and the fake alerts; tests read `changes` to
  // check that only successful actions report one.
  PresetMenu::Context context(QWidget* window = nullptr) {
    return {kPlugin, surface, window, [this] { ++changes; }, &alerts};
  }
  // Runs the item titled `title` of the menu.
  void choose(const QString& title) {
    // The items are built afresh on each call, so they reflect the sounds stored and the active
    // sound at that moment; the first matching title runs.
    for (const auto& item : PresetMenu::items(context()))
      if (item.title == title) return item.action();
    // FAIL ends choose with a fatal failure; the calling test goes on but is marked failed.
    FAIL() << "no item " << title.toStdString();
  }

  vorlane::testing::TempHome home;
  std::shared_ptr<SoundsSurface> surface = std::make_shared<SoundsSurface>();
  testing::FakeAlerts alerts;
  // Collects the log lines that tests read back through texts, lines and contains.
  LogCapture log;
  int changes = 0;
};

// Flattens items to their titles, with "---" for each separator, so a whole menu compares as one
// list.
QStringList titles(const std::vector<PlainMenu::Item>& items) {
  QStringList out;
  for (const auto& item : items) out << (item.isSeparator ? QString("---") : item.title);
  return out;
}

TEST_F(PresetMenuTest, ItemsShowTheSavedSoundsAndTheActiveOne) {
  // A null surface gives a single item; a surface with no stored sounds gives the placeholder and
  // the save item only.
  EXPECT_EQ(titles(PresetMenu::items({kPlugin, nullptr, nullptr, {}, &alerts})), QStringList{"No engine running"});
  EXPECT_EQ(titles(PresetMenu::items(context())),
            (QStringList{"No sounds saved yet", "---", "Save current as…"}));

  storeSound("Strings");
  storeSound("Choir");
  surface->active = "Strings";
  // Choir comes before Strings although it was stored second; the active sound has a bullet, the
  // others three spaces so the names line up, and Replace and Delete name the active sound.
  EXPECT_EQ(titles(PresetMenu::items(context())),
            (QStringList{"   Choir", "● Strings", "---", "Save current as…", "Replace “Strings”", "Delete “Strings”…"}));

  // Choosing a sound recalls it once, reports one change and shows no alert.
  choose("   Choir");
  EXPECT_EQ(surface->calls, std::vector<std::string>{"recall Choir / Equator2"});
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(alerts.shown.empty());
}

// A sound's name can be long: each line that carries it shows its start and its end
// around "…" within the menu's width, with the words and quotes around the name whole.
TEST_F(PresetMenuTest, ALongSoundNameIsCutInItsMiddle) {
  // Gives a name over 200 characters whose start and end differ, so both sides of the cut can be
  // checked.
  QString name = "Sunday ";
  while (name.size() < 200) name += "Evening Pad ";
  name += "Finale";
  storeSound("Choir");
  storeSound(name.toStdString());
  surface->active = name.toStdString();
  // Builds a real QMenu so each text is measured in the menu's own font.
  const auto menu = PlainMenu::build(PresetMenu::items(context()));
  const QFontMetrics metrics(menu->font());
  QStringList shown;
  for (const QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    EXPECT_LE(metrics.horizontalAdvance(a->text()), MenuText::maxWidth(menu->font())) << a->text().toStdString();
    shown << a->text();
  }
  // Separators skipped, the five texts are: Choir, the active long name, Save, Replace and Delete.
  ASSERT_EQ(shown.size(), 5);
  EXPECT_EQ(shown[0], "   Choir");
  EXPECT_EQ(shown[2], "Save current as…");
  const struct {
    QString before, after;
    QString line;
  } cut[] = {{"● ", "", shown[1]}, {"Replace “", "”", shown[3]}, {"Delete “", "”…", shown[4]}};
  for (const auto& c : cut) {
    const qsizetype at = c.line.indexOf("…");
    // At least 8 characters of the name must stand before the ellipsis.
    ASSERT_GT(at, c.before.size() + 8) << c.line.toStdString();
    EXPECT_EQ(c.before + name.left(at - c.before.size()), c.line.left(at));
    const QString end = c.line.mid(at + 1);
    ASSERT_GT(end.size(), c.after.size() + 8) << c.line.toStdString();
    // The part after "…" must be the end of the name followed by the whole suffix.
    EXPECT_TRUE((name + c.after).endsWith(end)) << c.line.toStdString();
  }
}

TEST_F(PresetMenuTest, ThePromptSavesTheTrimmedName) {
  struct Case {
    int button;
    QString typed;
    std::vector<std::string> calls;
  };
  // Each case gives the button the fake alert answers, the typed text and the calls expected:
  // button 0 saves the name with surrounding whitespace trimmed, and a whitespace-only name,
  // button 1 or -1 saves nothing.
  const Case cases[] = {
      {0, "  Sunday \n", {"save Sunday / Equator2"}},
      {0, " \t\n ", {}},
      {1, "Sunday", {}},  // Cancel
      {-1, "Sunday", {}},
  };
  for (const Case& c : cases) {
    surface->calls.clear();
    alerts.shown.clear();
    changes = 0;
    alerts.answer(c.button, c.typed);
    choose("Save current as…");
    EXPECT_EQ(surface->calls, c.calls) << c.typed.toStdString();
    EXPECT_EQ(changes, int(c.calls.size()));
    // Each run shows exactly one dialog, the prompt itself, whatever the answer.
    ASSERT_EQ(alerts.shown.size(), 1u);
    const AlertRequest& r = alerts.shown[0];
    EXPECT_EQ(r.message, "Save this sound");
    EXPECT_EQ(r.informative, "Every chain using Equator2 shares it. Each singer's Range stays their own.");
    EXPECT_EQ(r.buttons, (QStringList{"Save", "Cancel"}));
    EXPECT_EQ(r.escapeButton, 1);
    ASSERT_TRUE(r.field);
    EXPECT_EQ(r.field->size, QSize(260, 24));
    EXPECT_EQ(r.field->placeholder, "Sunday pad");
  }
  // Only the one successful save is logged, with the fake's default size.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"preset saved — \"Sunday\" 4096 bytes (Equator2)"});
}

TEST_F(PresetMenuTest, AnEmptySoundIsStoredOnlyThroughSaveAnyway) {
  const auto small = PluginHost::StateError::suspiciouslySmall(12, 40000);
  // Only the unforced save throws; the forced one returns 12, the size then logged.
  surface->onSave = [&](bool force) -> int64_t {
    if (!force) throw small;
    return 12;
  };
  storeSound("Pad");
  surface->active = "Pad";

  // Button 0 is Cancel here because this warning lists Cancel first.
  alerts.answer(0);  // Cancel
  choose("Replace “Pad”");
  EXPECT_EQ(surface->calls, std::vector<std::string>{"save Pad / Equator2"});
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(alerts.shown.size(), 1u);
  const AlertRequest& r = alerts.shown[0];
  EXPECT_EQ(r.style, AlertRequest::Style::warning);
  EXPECT_EQ(r.message, "This looks like an empty sound");
  EXPECT_EQ(r.informative.toStdString(),
            std::string(small.what()) +
                "\n\nEquator2 may still be loading its patch. Open its editor, confirm you can hear the sound you "
                "want, then save again. Save anyway only if you meant to store silence under “Pad”.");
  EXPECT_EQ(r.buttons, (QStringList{"Cancel", "Save Anyway"}));
  // Return must not pick Save Anyway, so pressing it cannot store the sound by accident.
  EXPECT_NE(r.returnButton, 1);

  surface->calls.clear();
  alerts.answer(1);  // Save Anyway
  choose("Replace “Pad”");
  // Save Anyway repeats the same save with force, after the unforced attempt has failed again.
  EXPECT_EQ(surface->calls, (std::vector<std::string>{"save Pad / Equator2", "save Pad / Equator2 force"}));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log.contains("preset saved — \"Pad\" 12 bytes (Equator2)"));
}

TEST_F(PresetMenuTest, OtherFailuresAreShownOnceAndChangeNothing) {
  // A plugin-host error and a plain exception must each give the same single alert carrying the
  // exception's text.
  const std::vector<std::function<void()>> failures = {
      [] { throw PluginHost::StateError::noUnit(); },
      [] { throw std::runtime_error("disk full"); },
  };
  QWidget window;
  for (const auto& fail : failures) {
    alerts.shown.clear();
    log.clear();
    std::string text;
    try {
      fail();
    } catch (const std::exception& e) {
      text = e.what();
    }
    surface->onSave = [&](bool) -> int64_t {
      fail();
      return 0;
    };
    // Calls save directly with a window, so the alert's window can be checked.
    PresetMenu::save("Verse", context(&window), false);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "That did not work");
    EXPECT_EQ(alerts.shown[0].informative.toStdString(), text);
    EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
    EXPECT_EQ(alerts.shown[0].window, &window);  // a sheet on the window that asked
    // Each failure is logged exactly once, at error level under "Engine", with the same text.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Engine", LogLevel::Error, "preset failed: " + text}}));
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(PresetMenuTest, DeleteAsksFirst) {
  storeSound("Strings");
  surface->active = "Strings";
  alerts.answer(0);  // Cancel
  choose("Delete “Strings”…");
  EXPECT_TRUE(surface->calls.empty());
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Delete “Strings”?");
  EXPECT_EQ(alerts.shown[0].informative,
            "It moves to the Trash, so it can be recovered. Equator2 keeps playing its current sound until something "
            "else is recalled.");
  EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Cancel", "Move to Trash"}));
  // Return cannot move the sound to the Trash, and Escape picks Cancel.
  EXPECT_NE(alerts.shown[0].returnButton, 1);
  EXPECT_EQ(alerts.shown[0].escapeButton, 0);

  alerts.answer(1);
  choose("Delete “Strings”…");
  EXPECT_EQ(surface->calls, std::vector<std::string>{"delete Strings / Equator2"});
  EXPECT_EQ(changes, 1);

  // When the delete throws, a second alert after the confirmation shows the error's message, and
  // changes stays at 1.
  surface->onDelete = [] { throw PresetStore::Error("Trash is full"); };
  alerts.shown.clear();
  alerts.answer(1);
  choose("Delete “Strings”…");
  ASSERT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(alerts.shown[1].message, "That did not work");
  EXPECT_EQ(alerts.shown[1].informative, "Trash is full");
  EXPECT_EQ(changes, 1);
}

// A typed name never takes over the file of another sound; saving a sound again is fine.
TEST_F(PresetMenuTest, ANewNameNeverOverwritesAnotherSound) {
  // Stored first so that typed names can collide with its file.
  storeSound("Sunday Pad");
  struct Case {
    QString typed;
    bool saved;
  };
  const Case cases[] = {
      {"Sunday Pad", true},     // the same sound again
      {"sunday pad!", false},   // another name, the same file
      {"Sunday-Pad", false},
      {"!!! …", false},         // no file name at all
      {"Érable", true},
  };
  for (const Case& c : cases) {
    surface->calls.clear();
    alerts.shown.clear();
    alerts.answer(0, c.typed);
    choose("Save current as…");
    EXPECT_EQ(surface->calls.size(), c.saved ? 1u : 0u) << c.typed.toStdString();
    // A refused name shows a second alert, after the prompt, that starts with the typed name in
    // quotes.
    if (!c.saved) {
      ASSERT_EQ(alerts.shown.size(), 2u);
      EXPECT_EQ(alerts.shown[1].message, "That did not work");
      EXPECT_TRUE(alerts.shown[1].informative.startsWith("“" + c.typed + "”")) << alerts.shown[1].informative.toStdString();
    }
  }

  // Replacing the active sound and "Save Anyway" go straight to the supervisor.
  surface->active = "Sunday Pad";
  surface->calls.clear();
  // Replace saves under the active sound's own name, without force.
  choose("Replace “Sunday Pad”");
  EXPECT_EQ(surface->calls, std::vector<std::string>{"save Sunday Pad / Equator2"});
}

}  // namespace
}  // namespace vorlane::ui
