/*
 * Exercises PresetStore, which keeps each plug-in's saved sounds as .plist files in one folder per
 * plug-in under the support directory's presets folder, each file named by a slug of the sound's
 * name, with an index.json mapping slugs to display names and recording the plug-in's own name.
 * The tests go through static functions. slug and prettify derive file names and fallback labels,
 * and url locates a sound. setName and trash change the index, while list, plugins and loadIndex
 * read it back. importExistingPatch and largestBytes also use the plug-in's state file. Each
 * fixture test runs in a fresh TempHome, so the support directory starts absent, and LogCapture
 * records what the store logs.
 */
#include "audio/sounds/preset_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "audio/sounds/plugin_state_files.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

// The slug of this name is the folder name that folder() spells out, so the two must change
// together.
constexpr const char* kCorrectorName = "Waves Tune Real-Time (m)";

// One slug expectation: the input text and the slug it must produce.
struct SlugCase {
  std::string text, slug;
};

class Slugs : public ::testing::TestWithParam<SlugCase> {};

// Runs of anything but lower-cased letters and digits collapse to one dash and the ends are
// trimmed. So "  --A  B--  " gives "a-b", "!!!" gives an empty slug, and "Item 10" keeps its
// digits as "item-10".
TEST_P(Slugs, LowerCaseRunsOfOtherCharactersBecomeOneDash) {
  EXPECT_EQ(PresetStore::slug(GetParam().text), GetParam().slug);
}

INSTANTIATE_TEST_SUITE_P(Texts, Slugs,
                         ::testing::Values(SlugCase{"Sunday pad", "sunday-pad"},
                                           SlugCase{"Waves Tune Real-Time (m)", "waves-tune-real-time-m"},
                                           SlugCase{"Default", "default"}, SlugCase{"\xC3\x89rable", "rable"},
                                           SlugCase{"!!!", ""}, SlugCase{"  --A  B--  ", "a-b"},
                                           SlugCase{"Item 10", "item-10"},
                                           // Full lower-casing: the Kelvin sign is a k.
                                           SlugCase{"\xE2\x84\xAA" "eys", "keys"}));

// prettify is the fallback label for a slug with no indexed name. Dash runs split words and empty
// words are dropped. Each word is capitalised with the rest lower-cased, so "--my--sound-" gives
// "My Sound" and "MIXED-case" gives "Mixed Case".
TEST(PresetStoreNames, PrettifyCapitalisesEachWord) {
  EXPECT_EQ(PresetStore::prettify("sunday-pad"), "Sunday Pad");
  EXPECT_EQ(PresetStore::prettify("default"), "Default");
  EXPECT_EQ(PresetStore::prettify("--my--sound-"), "My Sound");
  EXPECT_EQ(PresetStore::prettify("MIXED-case"), "Mixed Case");
  EXPECT_EQ(PresetStore::prettify(""), "");
}

class PresetStoreTest : public ::testing::Test {
 protected:
  // Written out literally rather than derived, so the tests also check the slug the store uses for
  // the folder.
  fs::path folder() const { return Config::supportDirectory() / "presets" / "waves-tune-real-time-m"; }
  fs::path indexFile() const { return folder() / "index.json"; }
  // Writes a file after creating its parent folders. ASSERT_TRUE in a void helper returns only
  // from the helper, so the calling test goes on after a failed put.
  void put(const fs::path& p, std::string_view bytes) {
    ASSERT_TRUE(files::createDirectories(p.parent_path()));
    ASSERT_TRUE(files::writeAtomically(p, bytes));
  }
  // Returns 0 when stat fails. The tests read a changed inode as a rewrite of the file and an
  // unchanged one as no write, which holds where writes replace the file rather than edit it in
  // place.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The display names list returns for one plug-in, in list's order.
  std::vector<std::string> names(std::string_view plugin = kCorrectorName) {
    std::vector<std::string> out;
    for (auto& e : PresetStore::list(plugin)) out.push_back(e.name);
    return out;
  }

  // A fresh temporary home per test, so the support, data and trash folders start empty.
  testing::TempHome home;
  LogCapture log;
};

// url only computes the path, the slug plus .plist inside the plug-in folder; nothing is created
// on disk.
TEST_F(PresetStoreTest, UrlNamesTheFileAndCreatesNothing) {
  EXPECT_EQ(PresetStore::url(kCorrectorName, "Sunday pad"), folder() / "sunday-pad.plist");
  EXPECT_FALSE(files::exists(Config::supportDirectory()));
}

TEST_F(PresetStoreTest, ListsPlistFilesWithNamesDatesAndSizes) {
  // 1234 bytes, so bytes is checked against the file's real size.
  put(PresetStore::url(kCorrectorName, "Sunday pad"), std::string(1234, 'x'));
  PresetStore::setName("Sunday pad", kCorrectorName);
  put(folder() / "my-sound.plist", "abc");
  // Only the exact lower-case .plist extension counts, so shout.PLIST, notes.txt and
  // backup.plist.bak are all skipped.
  put(folder() / "shout.PLIST", "abc");
  put(folder() / "notes.txt", "abc");
  put(folder() / "backup.plist.bak", "abc");

  auto entries = PresetStore::list(kCorrectorName);
  ASSERT_EQ(entries.size(), 2u);
  // my-sound has no index entry, so its name is prettify of the slug. Entries sort by name, which
  // puts it before sunday-pad.
  EXPECT_EQ(entries[0].slug, "my-sound");
  EXPECT_EQ(entries[0].name, "My Sound");
  EXPECT_EQ(entries[0].bytes, 3);
  EXPECT_EQ(entries[1].slug, "sunday-pad");
  // The indexed name wins over prettify and keeps the lower-case p given to setName.
  EXPECT_EQ(entries[1].name, "Sunday pad");
  EXPECT_EQ(entries[1].url, PresetStore::url(kCorrectorName, "Sunday pad"));
  EXPECT_EQ(entries[1].bytes, 1234);
  ASSERT_TRUE(entries[1].savedAt);
  struct stat st {};
  ASSERT_EQ(::stat(entries[1].url.c_str(), &st), 0);
  // savedAt is the modification time in seconds, with nanoseconds as the fraction, matched to a
  // microsecond.
  EXPECT_NEAR(*entries[1].savedAt, double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, 1e-6);
}

// An index.json that is a FIFO (or a device, or far too large) gives no names, at once:
// listing never waits on it, and the sounds still list under their readable slugs.
TEST_F(PresetStoreTest, IndexThatIsNoFileGivesNoNamesWithoutWaiting) {
  put(PresetStore::url(kCorrectorName, "Sunday pad"), "x");
  // Opening a FIFO with no writer for reading blocks, so this call returns only if the store
  // declines to read it.
  ASSERT_EQ(::mkfifo(indexFile().c_str(), 0600), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"Sunday Pad"});
  fs::remove(indexFile());
  // /dev/zero is an endless stream; it too must give no names instead of being read.
  fs::create_symlink("/dev/zero", indexFile());
  EXPECT_EQ(names(), std::vector<std::string>{"Sunday Pad"});
  // With no readable index, plugins falls back to prettify of the folder slug.
  EXPECT_EQ(PresetStore::plugins(), std::vector<std::string>{"Waves Tune Real Time M"});
}

// Order ignores case and compares digit runs as numbers. Plain byte order would put "Item 2" first
// and "item 10" straight after "item 1".
TEST_F(PresetStoreTest, ListSortsLikeAFileBrowser) {
  for (const char* n : {"item 10", "Item 2", "item 1"}) {
    put(PresetStore::url(kCorrectorName, n), "x");
    PresetStore::setName(n, kCorrectorName);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"item 1", "Item 2", "item 10"}));
}

TEST_F(PresetStoreTest, MissingFolderListsNothing) {
  EXPECT_TRUE(PresetStore::list(kCorrectorName).empty());
  EXPECT_TRUE(PresetStore::plugins().empty());
  // With neither a state file nor any sound, the largest size is 0.
  EXPECT_EQ(PresetStore::largestBytes(kCorrectorName), 0);
}

// One index.json text and what loadIndex must make of it; name labels the generated test.
struct IndexCase {
  const char* name;
  std::string json;
  std::map<std::string, std::string> names;
  std::string plugin;  // "" : the plug-in asked for
};

class IndexForms : public PresetStoreTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexForms, LoadIndexReadsBothFormsAndNothingElse) {
  put(indexFile(), GetParam().json);
  const PresetStore::Index index = PresetStore::loadIndex(kCorrectorName);
  EXPECT_EQ(index.names, GetParam().names);
  // *c_str() is non-zero only for a non-empty string; otherwise the expected plug-in is
  // kCorrectorName.
  EXPECT_EQ(index.plugin, *GetParam().plugin.c_str() ? GetParam().plugin : kCorrectorName);
}

// Two forms are accepted: an object with a names object of strings plus a plugin string, or a bare
// object mapping slugs to names. Anything else gives no names and the fallback plug-in: a missing
// names or plugin member, non-string names, an array, truncated JSON or invalid UTF-8. In
// no_names, even a valid plugin is dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, IndexForms,
    ::testing::Values(
        IndexCase{"two_members", R"({"names":{"sunday-pad":"Sunday pad"},"plugin":"Other Name"})",
                  {{"sunday-pad", "Sunday pad"}}, "Other Name"},
        IndexCase{"bare", R"({"sunday-pad":"Sunday pad"})", {{"sunday-pad", "Sunday pad"}}, ""},
        IndexCase{"no_names", R"({"plugin":"X","other":1})", {}, ""},
        IndexCase{"no_plugin", R"({"names":{"a":"A"}})", {}, ""},
        IndexCase{"names_not_strings", R"({"plugin":"X","names":{"a":1}})", {}, ""},
        IndexCase{"array", R"(["a"])", {}, ""}, IndexCase{"broken", R"({"a":)", {}, ""},
        IndexCase{"not_utf8", "{\"a\":\"\xFF\"}", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetStoreTest, BareIndexNamesSoundsButNotThePluginAndIsRewrittenOnTheNextSet) {
  put(indexFile(), R"({"sunday-pad":"Sunday pad"})");
  put(folder() / "sunday-pad.plist", "x");
  EXPECT_EQ(names(), std::vector<std::string>{"Sunday pad"});
  // A bare index names sounds but not the plug-in, so plugins shows the prettified folder slug.
  EXPECT_EQ(PresetStore::plugins(), std::vector<std::string>{"Waves Tune Real Time M"});

  // The next setName writes the two-member form, keeping the old mapping and adding the new one.
  PresetStore::setName("Late night", kCorrectorName);
  const auto j = nlohmann::json::parse(files::read(indexFile()).bytes);
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"j({"plugin":"Waves Tune Real-Time (m)","names":{"sunday-pad":"Sunday pad","late-night":"Late night"}})j"));
  // Once the index records the plug-in's name, plugins lists that instead of the folder slug.
  EXPECT_EQ(PresetStore::plugins(), std::vector<std::string>{kCorrectorName});
}

// Saving again a sound the bare index already names still rewrites the file, so the
// plug-in is listed by its own name from then on, not by its folder's.
TEST_F(PresetStoreTest, BareIndexIsRewrittenEvenForANameItAlreadyMaps) {
  put(indexFile(), R"({"sunday-pad":"Sunday pad"})");
  put(folder() / "sunday-pad.plist", "x");
  // The mapping already matches, yet the bare form alone is enough to make setName write.
  PresetStore::setName("Sunday pad", kCorrectorName);
  EXPECT_EQ(nlohmann::json::parse(files::read(indexFile()).bytes),
            nlohmann::json::parse(R"j({"plugin":"Waves Tune Real-Time (m)","names":{"sunday-pad":"Sunday pad"}})j"));
  EXPECT_EQ(PresetStore::plugins(), std::vector<std::string>{kCorrectorName});
  // From then on the same name writes nothing.
  const ino_t rewritten = inode(indexFile());
  PresetStore::setName("Sunday pad", kCorrectorName);
  EXPECT_EQ(inode(indexFile()), rewritten);
}

TEST_F(PresetStoreTest, SettingTheSameNameTwiceWritesOnce) {
  PresetStore::setName("Sunday pad", kCorrectorName);
  const ino_t first = inode(indexFile());
  // The first setName must create the index, since inode 0 would mean stat failed.
  ASSERT_NE(first, 0u);
  // Same slug and same display name: setName skips the write, so the inode is unchanged.
  PresetStore::setName("Sunday pad", kCorrectorName);
  EXPECT_EQ(inode(indexFile()), first);
  // A different display name for the same slug is a change.
  PresetStore::setName("SUNDAY PAD", kCorrectorName);
  EXPECT_NE(inode(indexFile()), first);
  // The new display name replaces the old one under the same slug.
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names.at("sunday-pad"), "SUNDAY PAD");
}

TEST_F(PresetStoreTest, PluginsListsFoldersByTheirIndexedName) {
  PresetStore::setName("a", "Zeta Synth");
  PresetStore::setName("a", kCorrectorName);
  ASSERT_TRUE(files::createDirectories(Config::supportDirectory() / "presets" / "alpha-verb"));
  put(Config::supportDirectory() / "presets" / "stray.plist", "x");
  // Every subfolder of presets is a plug-in, indexed or not, while plain files there are ignored.
  // Sorting by display name puts the unindexed alpha-verb first as "Alpha Verb".
  EXPECT_EQ(PresetStore::plugins(), (std::vector<std::string>{"Alpha Verb", kCorrectorName, "Zeta Synth"}));
}

TEST_F(PresetStoreTest, TrashMovesTheFileAndForgetsItsName) {
  put(PresetStore::url(kCorrectorName, "Sunday pad"), "sound");
  PresetStore::setName("Sunday pad", kCorrectorName);
  PresetStore::setName("Keep", kCorrectorName);
  log.clear();
  // The file moves into the trash keeping its file name, only its own slug leaves the index, and
  // exactly one line is logged.
  PresetStore::trash("Sunday pad", kCorrectorName);
  EXPECT_FALSE(files::exists(PresetStore::url(kCorrectorName, "Sunday pad")));
  EXPECT_EQ(files::read(home.dataHome() / "Trash" / "files" / "sunday-pad.plist").bytes, "sound");
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names, (std::map<std::string, std::string>{{"keep", "Keep"}}));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Config", LogLevel::Default,
                                                "preset trashed — Sunday pad (Waves Tune Real-Time (m))"}}));
}

TEST_F(PresetStoreTest, TrashOfAnUnnamedSoundLeavesTheIndexAlone) {
  put(PresetStore::url(kCorrectorName, "Loose"), "sound");
  PresetStore::setName("Keep", kCorrectorName);
  const ino_t before = inode(indexFile());
  PresetStore::trash("Loose", kCorrectorName);
  EXPECT_FALSE(files::exists(PresetStore::url(kCorrectorName, "Loose")));
  // The slug had no index entry, so the index file is not rewritten.
  EXPECT_EQ(inode(indexFile()), before);
}

TEST_F(PresetStoreTest, TrashOfAMissingSoundDoesNothing) {
  PresetStore::setName("Ghost", kCorrectorName);
  log.clear();
  // With no file to move, trash neither throws nor logs, and the name stays in the index.
  EXPECT_NO_THROW(PresetStore::trash("Ghost", kCorrectorName));
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names.count("ghost"), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PresetStoreTest, FailedTrashThrowsAndChangesNothing) {
  put(PresetStore::url(kCorrectorName, "Sunday pad"), "sound");
  PresetStore::setName("Sunday pad", kCorrectorName);
  // A plain file where the Trash folder belongs makes the move fail.
  put(home.dataHome() / "Trash", "a file where the Trash folder should be");
  log.clear();
  // After the failure the sound, its index entry and the log are unchanged, so the index is
  // changed only once the move has succeeded.
  EXPECT_THROW(PresetStore::trash("Sunday pad", kCorrectorName), PresetStore::Error);
  EXPECT_TRUE(files::exists(PresetStore::url(kCorrectorName, "Sunday pad")));
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names.count("sunday-pad"), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PresetStoreTest, ImportTurnsTheStateFileIntoDefaultOnce) {
  // An existing plug-in state file is copied into the presets as default.plist and named Default
  // in the index.
  put(PluginStateFiles::stateFileURL(kCorrectorName), "state bytes");
  auto entry = PresetStore::importExistingPatch(kCorrectorName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->slug, "default");
  EXPECT_EQ(entry->name, "Default");
  // bytes is the copied size: 11 for "state bytes".
  EXPECT_EQ(entry->bytes, 11);
  EXPECT_EQ(files::read(folder() / "default.plist").bytes, "state bytes");
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names, (std::map<std::string, std::string>{{"default", "Default"}}));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Config", LogLevel::Default,
                                                "imported existing patch for Waves Tune Real-Time (m) as \"Default\""}}));
  log.clear();
  // A second call returns nothing and logs nothing, so the import happens only once.
  EXPECT_FALSE(PresetStore::importExistingPatch(kCorrectorName));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PresetStoreTest, ImportWithoutStateFileDoesNothing) {
  EXPECT_FALSE(PresetStore::importExistingPatch(kCorrectorName));
  // Without a state file, not even the plug-in folder is created.
  EXPECT_FALSE(files::exists(folder()));
}

TEST_F(PresetStoreTest, ImportThatCannotCreateTheFolderLogsAndReturnsNone) {
  put(PluginStateFiles::stateFileURL(kCorrectorName), "state bytes");
  // A plain file at presets makes folder creation fail. The failure is logged once at Error level,
  // with the plug-in's name before the colon and the reason after it, and nothing is returned.
  put(Config::supportDirectory() / "presets", "a file where the presets folder should be");
  log.clear();
  EXPECT_FALSE(PresetStore::importExistingPatch(kCorrectorName));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(log.lines()[0].text.rfind("could not import patch for Waves Tune Real-Time (m): ", 0), 0u);
}

TEST_F(PresetStoreTest, LargestBytesTakesTheStateFileAndEverySound) {
  put(PluginStateFiles::stateFileURL(kCorrectorName), std::string(300, 's'));
  // The result is the largest size among the state file and every sound: 300 with the state file
  // alone, then 500 once a 500-byte sound exists.
  EXPECT_EQ(PresetStore::largestBytes(kCorrectorName), 300);
  put(PresetStore::url(kCorrectorName, "a"), std::string(100, 'a'));
  put(PresetStore::url(kCorrectorName, "b"), std::string(500, 'b'));
  EXPECT_EQ(PresetStore::largestBytes(kCorrectorName), 500);
}

// Names set from two threads at once all survive: index updates are serialised.
TEST(PresetStoreConcurrency, ConcurrentNamesAreAllKept) {
  // This test has no fixture, so its own TempHome isolates the files.
  testing::TempHome home;
  auto setMany = [](const std::string& prefix) {
    // Each thread sets 25 distinct names, 50 slugs in all. A lost update between reading and
    // writing the index would leave fewer than 50.
    for (int i = 0; i < 25; ++i) PresetStore::setName(prefix + std::to_string(i), kCorrectorName);
  };
  std::thread a(setMany, "main ");
  std::thread b(setMany, "queue ");
  a.join();
  b.join();
  EXPECT_EQ(PresetStore::loadIndex(kCorrectorName).names.size(), 50u);
}

}  // namespace
}  // namespace vorlane
