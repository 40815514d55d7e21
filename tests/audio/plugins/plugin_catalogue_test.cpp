/*
 * Tests how the host lists and finds plug-ins in a component registry. A helper registers bare
 * components under a chosen type and subtype; each test then reads them back through
 * availablePlugins, componentsOfTypes or find. The cases fix the list order: by name ignoring
 * case, with type order used only to break ties. They also cover which types count as hosted, how
 * a component registered under two types is listed, and name search that ignores case and accents.
 * A last test covers the entries the default machine offers.
 */
#include "audio/plugins/plugin_catalogue.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace vorlane::testing_plugins {
namespace {

// Keeps the list's order so tests can compare whole sequences.
std::vector<std::string> names(const std::vector<au::Component>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.name);
  return out;
}

// Every component shares the third code "Test", so type and subtype are what set them apart. The
// instantiator lambda does nothing with its arguments, so these entries are for listing only.
void add(au::ComponentRegistry& registry, const std::string& name, au::FourCC type, const char (&subtype)[5]) {
  registry.add({name, "Test", {type, au::fourCC(subtype), au::fourCC("Test"), 0, 0}}, [](auto&, auto) {});
}

TEST(PluginCatalogue, NoInstalledUnitsGiveAnEmptyList) {
  au::ComponentRegistry registry;
  EXPECT_TRUE(PluginHost::availablePlugins(registry).empty());
  // find on an empty registry answers an empty optional rather than throwing.
  EXPECT_FALSE(PluginHost::find("Tune", registry));
}

TEST(PluginCatalogue, SortsByNameIgnoringCaseAndTypeOrderOnlyBreaksTies) {
  au::ComponentRegistry registry;
  add(registry, "Equator2", au::kTypeEffect, "eq2b");
  add(registry, "alpha", au::kTypeEffect, "alph");
  add(registry, "Zeta", au::kTypeMusicDevice, "zeta");
  add(registry, "equator2", au::kTypeMusicDevice, "eq2a");
  add(registry, "Midi Thing", au::kTypeMusicEffect, "midi");
  add(registry, "Output", au::fourCC("auou"), "outp");  // not a hosted type

  // The "auou" entry is dropped because its type is not hosted. Ignoring case, "equator2" and
  // "Equator2" compare equal. The tie goes to type order, so the music device entry comes before
  // the effect, as the next check confirms.
  const auto list = PluginHost::availablePlugins(registry);
  // The instrument "equator2" was found first (instruments come first) and stays first.
  EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "equator2", "Equator2", "Midi Thing", "Zeta"}));
  EXPECT_EQ(list[1].description.type, au::kTypeMusicDevice);
}

TEST(PluginCatalogue, ListsAUnitRegisteredUnderTwoTypesTwice) {
  au::ComponentRegistry registry;
  add(registry, "Both", au::kTypeMusicEffect, "both");
  add(registry, "Both", au::kTypeEffect, "both");
  // Each component is listed once per type it was registered under. The effect entry comes first
  // although the music effect entry was added first.
  const auto list = PluginCatalogue::componentsOfTypes(registry, PluginCatalogue::hostedTypes());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].description.type, au::kTypeEffect);
  EXPECT_EQ(list[1].description.type, au::kTypeMusicEffect);
}

TEST(PluginCatalogue, FindsByNameIgnoringCaseAndDiacritics) {
  au::ComponentRegistry registry;
  add(registry, "Sim Tune (s)", au::kTypeEffect, "tuns");
  add(registry, "Equator 2", au::kTypeEffect, "equ2");
  add(registry, "Sim Tune (m)", au::kTypeEffect, "tunm");
  struct Case {
    const char* text;
    std::optional<std::string> found;
  };
  for (const auto& c : std::vector<Case>{{"Tune", "Sim Tune (m)"},
                                        {"\u00E9quator", "Equator 2"},
                                        {"TUNE (S)", "Sim Tune (s)"},
                                        {"", std::nullopt},
                                        {"Foo", std::nullopt}}) {
    // "Tune" is part of both Sim Tune names, and the answer is "Sim Tune (m)", which sorts before
    // "(s)" although it was added later. An accented é still finds "Equator 2", and empty text
    // finds nothing.
    const auto found = PluginHost::find(c.text, registry);
    EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.found) << c.text;
  }
}

TEST(PluginCatalogue, DefaultMachineHasTheSimulatedPlugIns) {
  // Called without a registry here, while the lookups below pass ComponentRegistry::system()
  // explicitly; both are expected to hold these entries.
  const auto list = names(PluginHost::availablePlugins());
  for (const char* name : {"Sim Gain", "Sim Pad", "Sim Tune (m)", "Sim Tune (s)"})
    EXPECT_NE(std::find(list.begin(), list.end(), name), list.end()) << name;
  // The stand-ins for the plug-ins the program drives by default, never shown as the real products.
  struct StandIn {
    const char* name;
    au::FourCC type;
  };
  for (const StandIn& s : {StandIn{"Waves Tune Real-Time (m)", au::kTypeEffect},
                           StandIn{"Waves Tune Real-Time (s)", au::kTypeEffect},
                           StandIn{"Equator2", au::kTypeMusicDevice}, StandIn{"Curves AQ (m)", au::kTypeMusicEffect}}) {
    // The entry found must carry exactly the requested name, the listed component type and the
    // simulated manufacturer name.
    const auto found = PluginHost::find(s.name, au::ComponentRegistry::system());
    ASSERT_TRUE(found) << s.name;
    EXPECT_EQ(found->name, s.name);
    EXPECT_EQ(found->description.type, s.type) << s.name;
    EXPECT_EQ(found->manufacturerName, "Vorlane Sim") << s.name;
  }
}

}  // namespace
}  // namespace vorlane::testing_plugins
