/*
 * Tests how PluginHost finds, reads and writes a unit's parameters by name. It covers setting key
 * and scale through root and type parameters, the key shown back, and finding the correction and
 * vocal-range parameters. It also checks that these lookups are cached per loaded unit, and
 * writing values either without waiting or with read-back until the unit shows them. loadWith
 * registers a fresh component with the given parameter list and light-loads it. Read-back timing
 * is measured on a stepping clock off the main thread, or on the manual clock moved by a helper
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.h"
#include "plugin_fixture.h"

namespace vorlane::testing_plugins {
namespace {

// Roots in semitone order from C, so index 11 is B and index 2 is D; scale index 1 is Minor and 2
// is Chromatic.
const std::vector<std::string> kRoots{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const std::vector<std::string> kScales{"Major", "Minor", "Chromatic"};

// An indexed parameter spans 0 to count − 1 with one string per value; the 12 roots give 0 to 11.
sim::SimParameterInfo indexed(std::string name, au::ParameterAddress address, std::vector<std::string> strings) {
  const float max = float(strings.size() - 1);
  return {std::move(name), address, 0, max, 0, std::move(strings)};
}
// A parameter with no value strings; its maximum defaults to 1.
sim::SimParameterInfo plain(std::string name, au::ParameterAddress address, float max = 1) {
  return {std::move(name), address, 0, max, 0, std::nullopt};
}

// A unit that counts how often its parameter tree is asked for.
class CountingUnit final : public sim::SimUnit {
 public:
  using SimUnit::SimUnit;
  // Counts each request so that tests can tell whether the host asked for the tree again.
  std::shared_ptr<au::ParameterTree> parameterTree() override {
    ++treeRequests;
    return SimUnit::parameterTree();
  }
  std::atomic<int> treeRequests{0};
};

class PluginHostParameters : public PluginFixture {
 protected:
  std::shared_ptr<PluginHost> loadWith(std::vector<sim::SimParameterInfo> parameters,
                                       std::function<void(sim::SimUnitOptions&)> knobs = {}) {
    sim::SimUnitOptions o;
    o.parameters = std::move(parameters);
    if (knobs) knobs(o);
    au::ComponentRegistry& r = registry;
    // Each unit its own subtype: instantiation finds the component by its description.
    const au::ComponentDescription description{au::kTypeEffect, au::fourCC("pr00") + au::FourCC(++count_),
                                               au::fourCC("Test"), 0, 0};
    sim::registerSimComponent(r, {"Unit " + std::to_string(count_), "Test", description},
                              [o](const au::ComponentDescription& d) { return std::make_shared<CountingUnit>(d, o); });
    auto host = makeHost();
    host->loadComponent(PluginHost::availablePlugins(registry).back());
    return host;
  }
  static CountingUnit& unit(PluginHost& host) { return dynamic_cast<CountingUnit&>(*host.audioUnit()); }
  static float shown(PluginHost& host, const char* name) {
    // Reads the value held by the unit's own parameter, not anything the host recorded.
    return std::dynamic_pointer_cast<sim::SimUnit>(host.audioUnit())->parameterNamed(name)->current();
  }
  int count_ = 0;
};

TEST_F(PluginHostParameters, SetKeyWritesRootAndScaleAndAnswersTheShownKey) {
  auto host = loadWith({indexed("Scale Root", 1, kRoots), indexed("Scale Type", 2, kScales)});
  LogCapture log;
  // "Bm" sets the root to B (11) and the type to Minor (1). The answer and the log are spelled
  // with the unit's strings.
  EXPECT_EQ(host->setKey("Bm"), "B Minor");
  EXPECT_EQ(shown(*host, "Scale Root"), 11);
  EXPECT_EQ(shown(*host, "Scale Type"), 1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{host->name() + " key → B Minor"});
  EXPECT_EQ(host->displayedKey(), "B Minor");
  EXPECT_EQ(host->currentKey(), (PluginHost::CurrentKey{"B", "Minor"}));
}

TEST_F(PluginHostParameters, SetScaleRemembersTheUnitsSpellingAndLogsTheGivenName) {
  auto host = loadWith({indexed("scale root", 1, kRoots), indexed("SCALE TYPE", 2, kScales)});
  LogCapture log;
  // Parameter and scale names match ignoring case. The answer uses root C because the root is
  // still 0, and the unit's spelling "Chromatic" is kept while the log shows the name as given.
  EXPECT_EQ(host->setScale("chromatic"), "C Chromatic");
  EXPECT_EQ(shown(*host, "SCALE TYPE"), 2);
  EXPECT_EQ(host->appliedScaleName(), "Chromatic");
  EXPECT_EQ(log.texts(), std::vector<std::string>{host->name() + " scale → chromatic"});
  // A scale not among the unit's strings gives no answer.
  EXPECT_EQ(host->setScale("Lydian"), std::nullopt);
}

TEST_F(PluginHostParameters, UnitsWithoutTheKeyParameters) {
  auto none = loadWith({plain("Gain", 1)});
  LogCapture log;
  EXPECT_EQ(none->setKey("C"), std::nullopt);
  EXPECT_EQ(none->setScale("Major"), std::nullopt);
  EXPECT_TRUE(log.texts().empty());

  auto rootOnly = loadWith({indexed("Scale Root", 1, kRoots)});
  // "Dm" writes root D (2). With no type parameter the minor part is dropped, and the answer is
  // just "D".
  EXPECT_EQ(rootOnly->setKey("Dm"), "D");
  EXPECT_EQ(shown(*rootOnly, "Scale Root"), 2);
  EXPECT_EQ(rootOnly->setScale("Major"), std::nullopt);

  auto unreadable = loadWith({indexed("Scale Root", 1, kRoots)});
  log.clear();
  // An unreadable key is logged and writes nothing, so the root stays at 0.
  EXPECT_EQ(unreadable->setKey("H major"), std::nullopt);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"could not read \"H major\" as a key"});
  EXPECT_EQ(shown(*unreadable, "Scale Root"), 0);
}

TEST_F(PluginHostParameters, DisplayedKeyRoundsHalvesAwayFromZero) {
  // Ranges from -5 to 20 let values fall outside the string lists.
  auto host = loadWith({{"Scale Root", 1, -5, 20, 0, kRoots}, {"Scale Type", 2, -5, 20, 0, kScales}});
  auto root = host->keyParameters().root;
  auto scale = host->keyParameters().scale;
  struct Case {
    float root, scale;
    const char* shown;
  };
  // 2.5 rounds to 3 (D#), and -0.6 to -1, which has no string and shows as "?". -0.4 rounds to 0
  // (C). A scale of 3 is past the three strings and is left out entirely, as is 2.5, which rounds
  // to 3. Root 12 is past B and shows "?".
  for (const auto& c : std::vector<Case>{{2.5f, 0, "D# Major"},
                                        {-0.6f, 1, "? Minor"},
                                        {-0.4f, 3, "C"},
                                        {11.4f, 2.5f, "B"},
                                        {12, 0, "? Major"}}) {
    root->setValue(c.root);
    scale->setValue(c.scale);
    EXPECT_EQ(host->displayedKey(), c.shown) << c.root << " " << c.scale;
  }
}

TEST_F(PluginHostParameters, NamesThatFindTheCorrectionAndRangeParameters) {
  auto host = loadWith({plain("Range Lock", 1), plain("Correction On/Off (Global)", 2)});
  // "Range Lock" is not taken as the vocal-range parameter; a parameter named just "range" with
  // maximum 6 is.
  EXPECT_FALSE(host->supportsVocalRange());
  ASSERT_TRUE(host->correctionParameter());
  EXPECT_EQ(host->correctionParameter()->address(), 2u);
  auto ranged = loadWith({plain("range", 1, 6)});
  EXPECT_TRUE(ranged->supportsVocalRange());
  EXPECT_FALSE(ranged->correctionParameter());
}

TEST_F(PluginHostParameters, LookUpsAreCachedUntilTheNextLoad) {
  auto host = loadWith({plain("Gain", 1)});
  auto& u = unit(*host);
  // The first lookup asks for the tree. Once all three lookups have run, repeating them asks for
  // nothing more.
  const int before = u.treeRequests;
  EXPECT_FALSE(host->keyParameters().root);
  const int afterFirst = u.treeRequests;
  EXPECT_GT(afterFirst, before);
  EXPECT_FALSE(host->keyParameters().root);
  host->supportsVocalRange();
  host->correctionParameter();
  const int afterAll = u.treeRequests;
  host->keyParameters();
  host->supportsVocalRange();
  host->correctionParameter();
  EXPECT_EQ(u.treeRequests, afterAll);

  // Another unit in the same host is looked up afresh.
  loadWith({indexed("Scale Root", 1, kRoots), plain("Range", 2, 6), plain("Correction On/Off", 3)});
  host->loadComponent(PluginHost::availablePlugins(registry).back());
  EXPECT_TRUE(host->keyParameters().root);
  EXPECT_TRUE(host->supportsVocalRange());
  EXPECT_TRUE(host->correctionParameter());
}

TEST_F(PluginHostParameters, WithoutAUnitOrTreeNothingIsRemembered) {
  auto host = makeHost();
  EXPECT_FALSE(host->keyParameters().root);
  EXPECT_FALSE(host->supportsVocalRange());
  auto treeless = loadWith({indexed("Scale Root", 1, kRoots)}, [](auto& o) { o.hasParameterTree = false; });
  EXPECT_FALSE(treeless->keyParameters().root);
  EXPECT_EQ(treeless->displayedKey(), std::nullopt);
  // The unit has no parameter tree, so the write is dropped without a log line or a failure.
  treeless->applyParameters({{"Scale Root", 3}});  // no tree: nothing happens
}

TEST_F(PluginHostParameters, ApplyOnTheMainThreadDoesNotWait) {
  auto host = loadWith({plain("Gain", 1, 10), plain("Mix", 2)}, [](auto& o) { o.adoption = sim::SimUnitOptions::Adoption::never; });
  LogCapture log;
  const auto start = clock.now();
  // On the main thread, writes neither wait nor read back: the clock stays put although this unit
  // never adopts a value. The map orders 'M' (77) before 'g' (103), and the log keeps the name as
  // given, with the value in six-decimal form.
  host->applyParameters({{"gain", 1}, {"Missing", 2}});
  EXPECT_EQ(clock.now(), start);
  // The map's own order: "Missing" sorts before "gain".
  EXPECT_EQ(log.texts(), (std::vector<std::string>{host->name() + ": no parameter named \"Missing\"",
                                                   host->name() + " gain → 1.000000"}));
}

// Hosts on a clock that moves as they wait, used off the main thread.
class PluginHostReadBack : public PluginHostParameters {
 protected:
  SteppingClock stepping;
  std::shared_ptr<PluginHost> loadStepping(std::vector<sim::SimParameterInfo> parameters,
                                           std::function<void(sim::SimUnitOptions&)> knobs) {
    // Registers the component and makes a host on the manual clock that is thrown away; a second
    // host on the stepping clock then loads the same component.
    loadWith(std::move(parameters), std::move(knobs));
    auto host = std::make_shared<PluginHost>(PluginHost::Environment{&registry, &stepping, mainQueue});
    host->loadComponent(PluginHost::availablePlugins(registry).back());
    return host;
  }
};

TEST_F(PluginHostReadBack, ApplyOffTheMainThreadReadsBackUntilShownOrFaults) {
  auto ignoring =
      loadStepping({plain("Gain", 1, 10)}, [](auto& o) { o.adoption = sim::SimUnitOptions::Adoption::never; });
  auto late = loadStepping({plain("Gain", 1, 10)}, [](auto& o) {
    o.adoption = sim::SimUnitOptions::Adoption::afterReads;
    o.adoptAfterReads = 5;
  });
  LogCapture log;
  platform::Duration ignoredFor{}, lateFor{};
  std::thread([&] {
    auto start = stepping.now();
    ignoring->applyParameters({{"Gain", 1}});
    ignoredFor = stepping.now() - start;
    start = stepping.now();
    late->applyParameters({{"Gain", 1}});
    lateFor = stepping.now() - start;
  }).join();
  // A value the unit never shows is given up on between 1500 and 1520 ms and logged as ignored.
  EXPECT_GE(ignoredFor, std::chrono::milliseconds(1500));
  EXPECT_LT(ignoredFor, std::chrono::milliseconds(1520));
  // Five reads spanning 40 ms, after which the write is logged as applied.
  EXPECT_EQ(lateFor, std::chrono::milliseconds(40));  // shown on the fifth read
  EXPECT_EQ(log.texts(), (std::vector<std::string>{ignoring->name() + ": Gain write ignored",
                                                   late->name() + " Gain → 1.000000"}));
}

TEST_F(PluginHostReadBack, WritesWithoutClassicIdGoThroughTheParameterObject) {
  // An address that does not fit in 32 bits, and a unit with no classic instance at all.
  auto wide = loadStepping({plain("Wide", 0x1'0000'0002ull, 10)}, {});
  auto noClassic = loadStepping({plain("Gain", 1, 10)}, [](auto& o) { o.hasClassicInstance = false; });
  auto lateNoClassic = loadStepping({plain("Gain", 1, 10)}, [](auto& o) {
    o.hasClassicInstance = false;
    o.adoption = sim::SimUnitOptions::Adoption::afterReads;
  });
  std::thread([&] {
    EXPECT_TRUE(wide->writeParameter(wide->findParameter("wide"), 4, 1.5, false));
    EXPECT_TRUE(noClassic->writeParameter(noClassic->findParameter("Gain"), 4, 1.5, false));
    // Without a classic instance the answer comes at once, from one read.
    EXPECT_FALSE(lateNoClassic->writeParameter(lateNoClassic->findParameter("Gain"), 4, 1.5, false));
  }).join();
  // The stepping clock never moved, so none of these writes waited.
  EXPECT_EQ(stepping.now(), platform::Instant(0));
  EXPECT_EQ(shown(*wide, "Wide"), 4);
  EXPECT_EQ(shown(*noClassic, "Gain"), 4);
}

TEST_F(PluginHostParameters, AKeyTheUnitAdoptsLateIsStillReportedAsAsked) {
  auto host = loadWith({indexed("Scale Root", 1, kRoots), indexed("Scale Type", 2, kScales)},
                       [](auto& o) { o.adoption = sim::SimUnitOptions::Adoption::never; });
  // On the main thread with waiting: the main queue serves while the read-back polls,
  // and the answer is the key as asked although the unit never shows it.
  bool served = false;
  mainQueue->async([&] { served = true; });
  std::atomic<bool> finished{false};
  // Moves the manual clock 10 ms per pass so that the main-thread read-back can reach its time
  // limit.
  auto advancing = std::thread([&] {
    while (!finished) {
      clock.advance(std::chrono::milliseconds(10));
      std::this_thread::yield();
    }
  });
  const auto start = clock.now();
  // The second argument asks setKey to wait for read-back. "F#" with no scale is answered as F#
  // Major, the key as asked.
  const auto answer = host->setKey("F#", true);
  finished = true;
  advancing.join();
  EXPECT_GE(clock.now() - start, std::chrono::milliseconds(1500));  // the root write waited it out
  EXPECT_TRUE(served);
  EXPECT_EQ(answer, "F# Major");
  // The unit never adopted the write, so it still shows its own key.
  EXPECT_EQ(host->displayedKey(), "C Major");
}

}  // namespace
}  // namespace vorlane::testing_plugins
