/*
 * Tests PluginStateFiles, which saves a unit's state as a keyed archive into a per-plug-in default
 * file with a backup, or into named sound files under PresetStore, and restores it from them. The
 * fixture gives each test its own home and a pumped queue on a manual clock. It creates the host
 * for kPlugin on that queue and attaches a StateOnlyUnit. A test sets the unit's states, saves or
 * restores, and then inspects the files, the unit's last setter and the captured log lines.
 * stateOfSize produces states whose archive is an exact byte count. Later tests advance the clock
 * and pump the queue to fire the delayed adoption check.
 */
#include "audio/sounds/plugin_state_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "audio/sounds/fake_unit.h"
#include "audio/sounds/preset_store.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/plist/keyed_archive.h"
#include "support/no_home.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::plist::Data;
using platform::plist::Dictionary;
using platform::plist::KeyedArchive;
using platform::plist::Value;
using testing::StateOnlyUnit;

// Its slug, "waves-tune-real-time-m", appears in every default and backup file name checked below.
constexpr const char* kPlugin = "Waves Tune Real-Time (m)";
// A key that a save adds to the file; its value decides which setter a restore uses.
constexpr const char* kMarker = PluginStateFiles::kUsedDocumentStateKey;

// A state of two keys whose archive is exactly `bytes` long (with the marker key when
// `withMarker`, as a save measures it). Each length tried is archived once: states of
// the largest size take a while to archive.
Dictionary stateOfSize(int64_t bytes, bool withMarker = false) {
  // Two keys, with the data value filled with the byte 7 and as long as requested.
  auto state = [](size_t length) {
    Dictionary d;
    d.emplace("name", "patch");
    d.emplace("jucePluginState", Data(length, 7));
    return d;
  };
  auto measure = [&](size_t length) {
    Dictionary d = state(length);
    // The marker is included when asked for, so the measured size matches what a save writes,
    // since a save adds the marker.
    if (withMarker) d[kMarker] = false;
    return PluginStateFiles::stateSize(d);
  };
  // Starts from empty data and, on each try, adds the shortfall (bytes − measured) to the length.
  // Archive overhead can change with the length, so one step may miss and the loop tries up to
  // eight times. For example, for 3000 bytes when empty data archives to H bytes, the first retry
  // uses length 3000 − H.
  size_t length = 0;
  int64_t measured = measure(length);
  for (int i = 0; i < 8 && measured != bytes; ++i) measured = measure(length += bytes - measured);
  // Fails the test if eight corrections do not reach the size.
  EXPECT_EQ(measured, bytes);
  // The returned state never holds the marker, even when the size was measured with it.
  return state(length);
}

std::string fileBytes(const fs::path& p) { return files::read(p).bytes; }

class PluginStateFilesTest : public ::testing::Test {
 protected:
  // The pumped queue runs nothing until pump is called, so the adoption check fires only when a
  // test advances the clock and pumps.
  void SetUp() override {
    queue = platform::DispatchQueue::createPumped("adoption", clock);
    host = PluginStateFiles::create(kPlugin, queue);
    host->setUnit(unit);
  }
  // Runs whatever the check queue has due now.
  void pump() { queue->runFor(platform::Duration::zero()); }
  void writeFile(const fs::path& p, std::string_view bytes) {
    ASSERT_TRUE(files::createDirectories(p.parent_path()));
    ASSERT_TRUE(files::writeAtomically(p, bytes));
  }
  fs::path stateFile() const { return PluginStateFiles::stateFileURL(kPlugin); }
  fs::path backupFile() const { return PluginStateFiles::backupURL(kPlugin); }

  // The first member, so the temporary home exists before the host is created and is torn down
  // after everything else.
  testing::TempHome home;
  LogCapture log;
  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> queue;
  std::shared_ptr<StateOnlyUnit> unit = std::make_shared<StateOnlyUnit>();
  std::shared_ptr<PluginStateFiles> host;
};

// Both names are built from the slug in the support folder. hasSavedState turns true as soon as
// the default file exists, whatever it holds, here the single byte "x".
TEST_F(PluginStateFilesTest, FileNamesComeFromTheSlugInTheSupportFolder) {
  EXPECT_EQ(stateFile(), Config::supportDirectory() / "state-waves-tune-real-time-m.plist");
  EXPECT_EQ(backupFile(), Config::supportDirectory() / "state-waves-tune-real-time-m.previous.plist");
  EXPECT_FALSE(PluginStateFiles::hasSavedState(kPlugin));
  writeFile(stateFile(), "x");
  EXPECT_TRUE(PluginStateFiles::hasSavedState(kPlugin));
}

// ------------------------------------------------------------ which state is taken

struct StateChoice {
  const char* name;
  // A size of 0 stands for an empty dictionary rather than a sized state.
  std::optional<int64_t> documentBytes, fullBytes;  // none: the unit offers none
  std::optional<bool> expectDocument;               // none: no state at all
};

class CurrentStateChoice : public PluginStateFilesTest, public ::testing::WithParamInterface<StateChoice> {};

// Checks that the document state wins when its archive size is at least the full state's. An
// absent expectation means the host must report no state at all.
TEST_P(CurrentStateChoice, TakesTheLargerStateAndPrefersTheDocumentOnATie) {
  const StateChoice& c = GetParam();
  std::optional<Dictionary> doc, full;
  // An empty dictionary is built directly for size 0, instead of calling stateOfSize.
  if (c.documentBytes) doc = *c.documentBytes == 0 ? Dictionary{} : stateOfSize(*c.documentBytes);
  if (c.fullBytes) full = *c.fullBytes == 0 ? Dictionary{} : stateOfSize(*c.fullBytes);
  unit->setStates(doc, full);
  auto state = host->currentState();
  ASSERT_EQ(state.has_value(), c.expectDocument.has_value());
  if (!state) return;
  EXPECT_EQ(state->usedDocumentState, *c.expectDocument);
  EXPECT_EQ(state->dictionary, *c.expectDocument ? *doc : *full);
}

// Worked cases: 3000 against 2000 picks the document, a 2000 tie picks the document, and 1000
// against 2000 picks the full state. A missing state loses to any present one, and with neither
// there is no state.
const StateChoice kChoices[] = {
    {"document_larger", 3000, 2000, true},
    {"equal_sizes", 2000, 2000, true},
    {"full_larger", 1000, 2000, false},
    {"no_document", std::nullopt, 2000, false},
    {"only_document", 2000, std::nullopt, true},
    {"neither", std::nullopt, std::nullopt, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Units, CurrentStateChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginStateFilesTest, AnEmptyDocumentStateGivesWayToTheFullState) {
  // An empty dictionary still archives to some bytes; a unit whose document state
  // cannot be archived at all reports none, which is the same case.
  unit->setStates(std::nullopt, stateOfSize(4000));
  EXPECT_FALSE(host->currentState()->usedDocumentState);
  host->setUnit(nullptr);
  EXPECT_FALSE(host->currentState());
}

// ------------------------------------------------------------ saving

struct SaveCase {
  const char* name;
  // true saves into the plug-in's default file with no explicit path; false saves into a named
  // sound file.
  bool defaultFile;                   // else a sound file
  std::optional<int64_t> existingBytes;
  int64_t minimum;
  int64_t stateBytes;
  bool force;
  // The expected existing size in the error is the larger of the existing file and the minimum.
  std::optional<int64_t> refusedAgainst;  // the `existing` of suspiciouslySmall
};

class SaveGuard : public PluginStateFilesTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveGuard, RefusesAStateUnderHalfTheExistingFileOrMinimum) {
  const SaveCase& c = GetParam();
  // The sound file is "Sunday pad" under the PresetStore folder.
  const fs::path target = c.defaultFile ? stateFile() : PresetStore::url(kPlugin, "Sunday pad");
  const std::string old(c.existingBytes.value_or(0), 'o');
  if (c.existingBytes) writeFile(target, old);
  // Sized with the marker, so the written file is exactly stateBytes long.
  unit->setStates(std::nullopt, stateOfSize(c.stateBytes, /*withMarker=*/true));

  // nullopt selects the default file.
  const std::optional<fs::path> file = c.defaultFile ? std::nullopt : std::optional(target);
  if (c.refusedAgainst) {
    try {
      host->savePadPatch(file, c.force, c.minimum);
      FAIL() << "saved";
    } catch (const PluginStateFiles::StateError& e) {
      EXPECT_EQ(e.kind(), PluginStateFiles::StateError::Kind::suspiciouslySmall);
      EXPECT_EQ(e.newBytes(), c.stateBytes);
      EXPECT_EQ(e.existingBytes(), *c.refusedAgainst);
      EXPECT_EQ(std::string(e.what()), "the plugin reported only " + std::to_string(c.stateBytes) +
                                           " bytes of state, versus " + std::to_string(*c.refusedAgainst) +
                                           " already saved — this usually means it has not actually loaded a patch");
    }
    // A refused save leaves the target as it was, either absent or with its old bytes, and writes
    // no backup.
    EXPECT_EQ(files::exists(target), c.existingBytes.has_value());
    if (c.existingBytes) {
      EXPECT_EQ(fileBytes(target), old);
    }
    EXPECT_FALSE(files::exists(backupFile()));
    return;
  }
  // The returned count is the archive's byte count, which equals the file's size on disk.
  EXPECT_EQ(host->savePadPatch(file, c.force, c.minimum), c.stateBytes);
  EXPECT_EQ(static_cast<int64_t>(fileBytes(target).size()), c.stateBytes);
  // Only a save into an existing default file keeps the old one as the backup.
  if (c.defaultFile && c.existingBytes) {
    EXPECT_EQ(fileBytes(backupFile()), old);
  } else {
    EXPECT_FALSE(files::exists(backupFile()));
  }
}

// A state is refused when it is under half of the larger of the existing size and the minimum,
// unless forced. With an existing 40000: 10000 is refused, and 20000, exactly half, is saved. With
// a 10000 file and a minimum of 30000, 12000 clears 5000 but not 15000, so it is refused against
// 30000. A minimum also applies when no file exists.
const SaveCase kSaves[] = {
    {"smaller_than_half_of_default", true, 40000, 0, 10000, false, 40000},
    {"smaller_than_half_forced", true, 40000, 0, 10000, true, std::nullopt},
    {"exactly_half", true, 40000, 0, 20000, false, std::nullopt},
    {"minimum_above_file", true, 10000, 30000, 12000, false, 30000},
    {"new_default_file", true, std::nullopt, 0, 500, false, std::nullopt},
    {"new_sound_file", false, std::nullopt, 0, 500, false, std::nullopt},
    {"new_sound_file_under_minimum", false, std::nullopt, 30000, 12000, false, 30000},
    {"sound_file_over_small_file", false, 100, 0, 500, false, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Saves, SaveGuard, ::testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// The 3000-byte document beats the 1000-byte full state. The file must hold the document plus
// marker true, so the log counts 3 keys, and the logged bytes equal the returned size.
TEST_F(PluginStateFilesTest, SaveWritesTheStateWithTheMarkerAndLogsIt) {
  const Dictionary doc = stateOfSize(3000);
  unit->setStates(doc, stateOfSize(1000));
  const int64_t n = host->savePadPatch(std::nullopt, false, 0);

  std::optional<Value> saved = KeyedArchive::unarchive(fileBytes(stateFile()));
  ASSERT_TRUE(saved && saved->is<Dictionary>());
  Dictionary expected = doc;
  expected[kMarker] = true;
  EXPECT_EQ(*saved->get<Dictionary>(), expected);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"pad patch saved — 3 keys, " + std::to_string(n) +
                                                  " bytes → state-waves-tune-real-time-m.plist"});
}

// After three saves, the backup holds the second file written: each save backs up the file it
// replaces, not the oldest one.
TEST_F(PluginStateFilesTest, EachSaveIntoTheDefaultFileBacksUpThePreviousOne) {
  const std::vector<Dictionary> states{stateOfSize(1000), stateOfSize(1100), stateOfSize(1200)};
  std::vector<std::string> written;
  for (const Dictionary& state : states) {
    unit->setStates(std::nullopt, state);
    host->savePadPatch(std::nullopt, false, 0);
    written.push_back(fileBytes(stateFile()));
  }
  EXPECT_EQ(fileBytes(backupFile()), written[1]);
}

TEST_F(PluginStateFilesTest, AnUnreadableDefaultFileKeepsTheOldBackup) {
  writeFile(backupFile(), "older backup");
  writeFile(stateFile(), "current");
  // Removes all permissions from the state file so it cannot be read; the test is skipped when the
  // process can read it anyway.
  ASSERT_EQ(::chmod(stateFile().c_str(), 0), 0);
  if (files::read(stateFile()).ok()) GTEST_SKIP() << "running with rights that read any file";
  unit->setStates(std::nullopt, stateOfSize(1000));
  host->savePadPatch(std::nullopt, true, 0);
  // The old default file could not be read, so the earlier backup stays and the new state is still
  // written.
  EXPECT_EQ(fileBytes(backupFile()), "older backup");
  EXPECT_EQ(static_cast<int64_t>(fileBytes(stateFile()).size()), 1000);
}

// ------------------------------------------------------------ the largest sound file

// What is written is what can be read back: one limit for both. A state beyond it
// leaves every file as it was, even forced ("Save Anyway").
TEST_F(PluginStateFilesTest, AStateIsSavedUpToTheLargestSizeAReadTakesAndRefusedBeyond) {
  // `state` archives exactly to the limit with the marker; `over` adds one data byte, which the
  // test expects to make it the limit plus one.
  const auto largest = static_cast<int64_t>(PluginStateFiles::kMaxStateFileBytes);
  Dictionary state = stateOfSize(largest, /*withMarker=*/true);
  Dictionary over = state;
  over["jucePluginState"].get<Data>()->push_back(7);
  writeFile(stateFile(), "current");
  writeFile(backupFile(), "older backup");
  const fs::path sound = PresetStore::url(kPlugin, "Huge pad");

  unit->setStates(std::nullopt, std::move(over));
  try {
    // Refused even with force set: force overrides only the small-state guard, not the size limit.
    host->savePadPatch(std::nullopt, /*force=*/true, 0);
    ADD_FAILURE() << "saved";
  } catch (const PluginStateFiles::StateError& e) {
    EXPECT_EQ(e.kind(), PluginStateFiles::StateError::Kind::tooLarge);
    EXPECT_EQ(e.newBytes(), largest + 1);
    EXPECT_EQ(std::string(e.what()), "the plugin's state is 67108865 bytes; a sound file holds at most 67108864");
  }
  // A refused oversize save changes neither file, creates no sound file and logs nothing.
  EXPECT_EQ(fileBytes(stateFile()), "current");
  EXPECT_EQ(fileBytes(backupFile()), "older backup");
  EXPECT_FALSE(files::exists(sound));
  EXPECT_EQ(log.texts(), std::vector<std::string>{});

  unit->setStates(std::nullopt, std::move(state));
  // A state exactly at the limit is saved to a sound file and read back, so the write limit and
  // the read limit agree.
  EXPECT_EQ(host->savePadPatch(sound, false, 0), largest);
  EXPECT_TRUE(host->restorePadPatch(sound));
  // The state came from the full state, since the document state was absent, so the restore uses
  // setFullState.
  EXPECT_EQ(unit->lastSetter(), "fullState");
}

// A default file larger than a read takes (an earlier version saved any size) is
// still the backup, whole.
TEST_F(PluginStateFilesTest, TheBackupIsTheWholeDefaultFileWhateverItsSize) {
  // 4096 bytes over the limit, with distinct first and last bytes so a backup cut at either end
  // would not compare equal.
  std::string earlier(PluginStateFiles::kMaxStateFileBytes + 4096, 'e');
  earlier.front() = '<';
  earlier.back() = '>';
  writeFile(stateFile(), earlier);
  writeFile(backupFile(), "older backup");
  unit->setStates(std::nullopt, stateOfSize(1000, /*withMarker=*/true));
  host->savePadPatch(std::nullopt, true, 0);
  // Reads with twice the size as the cap, so the check itself is not cut at the limit.
  const files::ReadResult backup = files::read(backupFile(), earlier.size() * 2);
  EXPECT_TRUE(backup.ok()) << backup.error;
  EXPECT_EQ(backup.bytes.size(), earlier.size());
  EXPECT_TRUE(backup.bytes == earlier) << "the backup is not the earlier default file";
  EXPECT_EQ(static_cast<int64_t>(fileBytes(stateFile()).size()), 1000);
}

// The fixture's unit has no states, so a forced save fails with "plugin returned no state"; after
// detaching, it fails with "no plugin loaded". Neither writes the default file.
TEST_F(PluginStateFilesTest, SaveWithoutUnitOrStateFails) {
  auto textOf = [&] {
    try {
      host->savePadPatch(std::nullopt, true, 0);
    } catch (const PluginStateFiles::StateError& e) {
      return std::string(e.what());
    }
    return std::string("saved");
  };
  EXPECT_EQ(textOf(), "plugin returned no state");
  host->setUnit(nullptr);
  EXPECT_EQ(textOf(), "no plugin loaded");
  EXPECT_FALSE(files::exists(stateFile()));
}

TEST_F(PluginStateFilesTest, SaveIntoAnUnwritableFolderThrowsTheFileErrorAndKeepsTheFile) {
  unit->setStates(std::nullopt, stateOfSize(800));
  // A plain file stands where the folder must be created, so the save fails with FileError rather
  // than StateError.
  writeFile(Config::supportDirectory() / "blocked", "a file where a folder should be");
  EXPECT_THROW(host->savePadPatch(Config::supportDirectory() / "blocked" / "x.plist", true, 0),
               PluginStateFiles::FileError);
}

// Runs only when NoHome can take a user id without a home. Both the default save and a sound save
// must throw FileError with the reason NoHome gives, and importing finds nothing. No log line may
// contain "/dev/null".
TEST_F(PluginStateFilesTest, WithoutASupportFolderASaveFailsSayingWhyAndNothingIsImported) {
  testing::NoHome noHome;
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  unit->setStates(std::nullopt, stateOfSize(800));
  for (const std::optional<fs::path>& file :
       {std::optional<fs::path>(), std::optional(PresetStore::url(kPlugin, "Sunday pad"))}) {
    try {
      host->savePadPatch(file, true, 0);
      ADD_FAILURE() << "saved";
    } catch (const PluginStateFiles::FileError& e) {
      EXPECT_EQ(std::string(e.what()), testing::NoHome::whyNoSupportFolder());
    }
  }
  EXPECT_FALSE(PresetStore::importExistingPatch(kPlugin));
  for (const std::string& line : log.texts()) EXPECT_EQ(line.find("/dev/null"), std::string::npos) << line;
}

// ------------------------------------------------------------ restoring

struct MarkerCase {
  const char* name;
  std::optional<Value> marker;
  const char* setter;
};

class RestoreMarker : public PluginStateFilesTest, public ::testing::WithParamInterface<MarkerCase> {};

// The file holds the state plus the marker case's value. The restore must hand the unit the state
// without the marker, through the setter the marker selects, and log the key count and size of the
// marker-free state.
TEST_P(RestoreMarker, DecidesWhichStateIsSet) {
  Dictionary state{{"a", 1}, {"b", "two"}};
  Dictionary file = state;
  if (GetParam().marker) file[kMarker] = *GetParam().marker;
  writeFile(stateFile(), KeyedArchive::archive(file));

  EXPECT_TRUE(host->restorePadPatch(std::nullopt));
  EXPECT_EQ(unit->lastSetter(), GetParam().setter);
  EXPECT_EQ(unit->lastSet(), state);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"pad patch applied — 2 keys via " + std::string(GetParam().setter) +
                                                  ", " + std::to_string(PluginStateFiles::stateSize(state)) +
                                                  " bytes"});
}

// Only a boolean true selects the document setter; false, a missing marker and the integer 1 all
// select fullState.
const MarkerCase kMarkers[] = {
    {"marker_true", Value(true), "fullStateForDocument"},
    {"marker_false", Value(false), "fullState"},
    {"no_marker", std::nullopt, "fullState"},
    {"marker_not_a_boolean", Value(1), "fullState"},
};
INSTANTIATE_TEST_SUITE_P(Files, RestoreMarker, ::testing::ValuesIn(kMarkers),
                         [](const auto& info) { return std::string(info.param.name); });

// Round trip of a unit with only a document state: the save records marker true, so the restore
// uses the document setter with the same dictionary.
TEST_F(PluginStateFilesTest, SavedStateRestoresIntoTheSameKindOfState) {
  const Dictionary doc = stateOfSize(3000);
  unit->setStates(doc, std::nullopt);
  host->savePadPatch(std::nullopt, false, 0);
  EXPECT_TRUE(host->restorePadPatch(std::nullopt));
  EXPECT_EQ(unit->lastSetter(), "fullStateForDocument");
  EXPECT_EQ(unit->lastSet(), doc);
}

// With no default file, the backup is restored and a Fault line names the plug-in and the backup
// file.
TEST_F(PluginStateFilesTest, MissingDefaultFileFallsBackToTheBackup) {
  writeFile(backupFile(), KeyedArchive::archive(Dictionary{{"from", "backup"}}));
  EXPECT_TRUE(host->restorePadPatch(std::nullopt));
  EXPECT_EQ(unit->lastSet(), (Dictionary{{"from", "backup"}}));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], (LogLine{"Engine", LogLevel::Fault,
                                     "patch missing for Waves Tune Real-Time (m) — falling back to "
                                     "state-waves-tune-real-time-m.previous.plist"}));
}

TEST_F(PluginStateFilesTest, MissingFilesWithoutFallBackAnswerFalseSilently) {
  // An explicit sound file never falls back, even with a backup of the default file.
  writeFile(backupFile(), KeyedArchive::archive(Dictionary{{"from", "backup"}}));
  // A missing named sound answers false even though a backup of the default file exists.
  EXPECT_FALSE(host->restorePadPatch(PresetStore::url(kPlugin, "Gone")));
  ASSERT_TRUE(files::removeItem(backupFile()));
  EXPECT_FALSE(host->restorePadPatch(std::nullopt));
  EXPECT_TRUE(log.lines().empty());
  // Neither restore reached the unit, so no setter was called.
  EXPECT_EQ(unit->lastSetter(), "");
}

// A save killed before its rename leaves a temporary beside the state file; the next
// restore or save of that file removes it, so kills cannot pile them up.
TEST_F(PluginStateFilesTest, WhatAnInterruptedSaveLeftGoesAtTheNextRestoreOrSave) {
  const Dictionary state{{"a", 1}};
  writeFile(stateFile(), KeyedArchive::archive(state));
  const fs::path folder = stateFile().parent_path();
  // A leftover temporary named "." + the file's name + ".tmp-" + a suffix, beside the state file.
  const fs::path stale = folder / ("." + stateFile().filename().string() + ".tmp-9c0ffee");
  // A temporary under presets belongs to a different file and must survive a default restore.
  const fs::path soundStale = folder / "presets" / ".x.plist.tmp-1";
  writeFile(stale, std::string(4096, 'x'));
  writeFile(soundStale, "y");

  EXPECT_TRUE(host->restorePadPatch(std::nullopt));
  EXPECT_FALSE(files::exists(stale));
  EXPECT_TRUE(files::exists(soundStale)) << "another file's temporary";

  writeFile(stale, std::string(4096, 'x'));
  unit->setStates(std::nullopt, stateOfSize(800));
  host->savePadPatch(std::nullopt, true, 0);
  EXPECT_FALSE(files::exists(stale));
}

// A default save killed while it copied the backup leaves the backup's temporary, as
// large as the state; the next restore of the default state removes it and the state
// file's own, whether it reads the file or falls back to the backup. One that a live
// save holds locked stays.
TEST_F(PluginStateFilesTest, ARestoreOfTheDefaultStateRemovesWhatAnInterruptedBackupLeft) {
  const fs::path folder = stateFile().parent_path();
  const fs::path backupStale = folder / ("." + backupFile().filename().string() + ".tmp-b0c");
  const fs::path stateStale = folder / ("." + stateFile().filename().string() + ".tmp-5a1e");
  const fs::path held = folder / ("." + backupFile().filename().string() + ".tmp-11fe");
  for (const bool defaultFileThere : {true, false}) {
    ASSERT_TRUE(files::removeItem(folder));
    writeFile(defaultFileThere ? stateFile() : backupFile(), KeyedArchive::archive(Dictionary{{"a", 1}}));
    for (const fs::path& p : {backupStale, stateStale, held}) writeFile(p, std::string(65536, 'x'));
    // The descriptor is opened only to hold the lock; it is closed at the end of each pass.
    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_TRUE(host->restorePadPatch(std::nullopt)) << defaultFileThere;
    EXPECT_FALSE(files::exists(backupStale)) << defaultFileThere;
    EXPECT_FALSE(files::exists(stateStale)) << defaultFileThere;
    EXPECT_TRUE(files::exists(held)) << "a live writer's, " << defaultFileThere;
    ::close(lock);
  }
  // A sound file's restore leaves the default state's files alone.
  writeFile(backupStale, "x");
  const fs::path sound = PresetStore::url(kPlugin, "Lead");
  writeFile(sound, KeyedArchive::archive(Dictionary{{"b", 2}}));
  EXPECT_TRUE(host->restorePadPatch(sound));
  EXPECT_TRUE(files::exists(backupStale));
}

TEST_F(PluginStateFilesTest, RestoreWithoutUnitAnswersFalse) {
  writeFile(stateFile(), KeyedArchive::archive(Dictionary{{"a", 1}}));
  host->setUnit(nullptr);
  // With no unit, the restore answers false and logs nothing, even though a readable file exists.
  EXPECT_FALSE(host->restorePadPatch(std::nullopt));
  EXPECT_TRUE(log.lines().empty());
}

struct UnreadableCase {
  const char* name;
  std::string bytes;
  // An empty string means any line starting with "pad patch restore failed: " is accepted.
  const char* line;  // the whole line; empty: any "pad patch restore failed: " line
};

class RestoreUnreadable : public PluginStateFilesTest, public ::testing::WithParamInterface<UnreadableCase> {};

// The restore answers false, leaves the unit untouched, and logs exactly one line at Error level.
TEST_P(RestoreUnreadable, LogsTheFailureAndSetsNothing) {
  writeFile(stateFile(), GetParam().bytes);
  EXPECT_FALSE(host->restorePadPatch(std::nullopt));
  EXPECT_EQ(unit->lastSetter(), "");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
  if (*GetParam().line) {
    EXPECT_EQ(log.lines()[0].text, GetParam().line);
  } else {
    // rfind at position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(log.lines()[0].text.rfind("pad patch restore failed: ", 0), 0u);
  }
}

// An archived array and an archived string can be unarchived but are not dictionaries, so they get
// the fixed text; XML that is not an archive and an empty file may give any reason after the
// prefix.
const UnreadableCase kUnreadable[] = {
    {"archived_array", KeyedArchive::archive(platform::plist::Array{1, 2}),
     "pad patch restore failed: saved patch could not be read"},
    {"archived_string", KeyedArchive::archive(Value("text")), "pad patch restore failed: saved patch could not be read"},
    {"not_an_archive", "<?xml version=\"1.0\"?><plist/>", ""},
    {"empty_file", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Files, RestoreUnreadable, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// A named sound that exists is restored. An unknown name falls back to the default file and still
// answers true. With no name, the default file is used as well, even after the unit's own states
// were cleared.
TEST_F(PluginStateFilesTest, RestoreSoundPrefersTheNamedSoundAndElseTheDefaultFile) {
  writeFile(stateFile(), KeyedArchive::archive(Dictionary{{"from", "default"}}));
  writeFile(PresetStore::url(kPlugin, "Sunday pad"), KeyedArchive::archive(Dictionary{{"from", "sound"}}));
  EXPECT_TRUE(host->restoreSound("Sunday pad"));
  EXPECT_EQ(unit->lastSet(), (Dictionary{{"from", "sound"}}));
  EXPECT_TRUE(host->restoreSound("No such sound"));
  EXPECT_EQ(unit->lastSet(), (Dictionary{{"from", "default"}}));
  unit->setStates(std::nullopt, std::nullopt);
  EXPECT_TRUE(host->restoreSound(std::nullopt));
  EXPECT_EQ(unit->lastSet(), (Dictionary{{"from", "default"}}));
}

// ------------------------------------------------------------ the adoption check

struct AdoptionCase {
  const char* name;
  int64_t liveBytes;
  LogLine line;
};

class AdoptionCheck : public PluginStateFilesTest, public ::testing::WithParamInterface<AdoptionCase> {};

// Restores a 5000-byte state, after which the unit reports liveBytes. Nothing is logged at 3999
// ms, and the check's single line appears exactly at 4000 ms.
TEST_P(AdoptionCheck, RunsFourSecondsAfterARestore) {
  writeFile(stateFile(), KeyedArchive::archive(stateOfSize(5000)));
  ASSERT_TRUE(host->restorePadPatch(std::nullopt));
  unit->setStates(std::nullopt, stateOfSize(GetParam().liveBytes));
  // Clears the restore's own log line so that only the check's line is compared.
  log.clear();

  clock.advance(std::chrono::milliseconds(3999));
  pump();
  EXPECT_TRUE(log.lines().empty());
  clock.advance(std::chrono::milliseconds(1));
  pump();
  EXPECT_EQ(log.lines(), std::vector<LogLine>{GetParam().line});
}

// 1000 of 5000 bytes is under half and gives a Fault saying the pad will be silent; exactly half,
// 2500, counts as adopted and logs at Default level.
const AdoptionCase kAdoptions[] = {
    {"not_adopted", 1000,
     {"Engine", LogLevel::Fault, "pad patch not adopted after 4s — 1000 of 5000 bytes; the pad will be silent"}},
    {"adopted_at_half", 2500, {"Engine", LogLevel::Default, "pad patch adopted — 2500 bytes live"}},
};
INSTANTIATE_TEST_SUITE_P(Units, AdoptionCheck, ::testing::ValuesIn(kAdoptions),
                         [](const auto& info) { return std::string(info.param.name); });

// Two checks are scheduled: the first host's unit is detached, and the second host is destroyed.
// When the delay passes, neither logs anything.
TEST_F(PluginStateFilesTest, AdoptionCheckDoesNothingOnceTheHostOrItsUnitIsGone) {
  writeFile(stateFile(), KeyedArchive::archive(stateOfSize(5000)));
  ASSERT_TRUE(host->restorePadPatch(std::nullopt));
  host->setUnit(nullptr);
  auto second = PluginStateFiles::create(kPlugin, queue);
  second->setUnit(unit);
  ASSERT_TRUE(second->restorePadPatch(std::nullopt));
  second.reset();
  log.clear();
  clock.advance(PluginStateFiles::kAdoptionDelay);
  pump();
  EXPECT_TRUE(log.lines().empty());
}

// The check reads the unit while another thread unloads and reloads it.
TEST(PluginStateFilesConcurrency, AdoptionCheckWhileTheUnitIsSwapped) {
  testing::TempHome home;
  LogCapture log;
  auto queue = platform::DispatchQueue::create("adoption-check");
  auto host = PluginStateFiles::create(kPlugin, queue);
  auto unit = std::make_shared<StateOnlyUnit>();
  unit->setStates(std::nullopt, Dictionary{{"a", Data(100, 1)}});
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      host->setUnit(std::make_shared<StateOnlyUnit>());
      host->setUnit(unit);
      host->setUnit(nullptr);
    }
  });
  for (int i = 0; i < 200; ++i) host->checkPadPatchAdopted(100);
  done = true;
  swapper.join();
  // The expected size is the archive size from stateSize, not the 100 data bytes.
  for (const LogLine& l : log.lines()) EXPECT_EQ(l.text, "pad patch adopted — " + std::to_string(PluginStateFiles::stateSize(Dictionary{{"a", Data(100, 1)}})) + " bytes live");
}

}  // namespace
}  // namespace vorlane
