// A plug-in's index.json holding values nested 60,000 levels deep: reading it gives
// what its form allows, with nothing that recurses once per level.
#include <gtest/gtest.h>

#include "audio/sounds/preset_store.h"
#include "model/config.h"
#include "platform/files.h"
#include "support/nested_json.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

namespace files = platform::files;

constexpr int kIndexDepth = 60000;
constexpr const char* kDeepIndexPlugin = "Sim Tune (m)";

// Objects nested `kIndexDepth` deep: {"a":{"a":…"x"…}}.
std::string deepIndexValue() { return vorlane::testing::nestedObjects(kIndexDepth, R"("x")"); }

TEST(DeepPresetIndex, ReadsWhatItsFormAllows) {
  const std::string deep = deepIndexValue();
  struct Case {
    const char* name;
    std::string json;
    std::map<std::string, std::string> names;
    std::string plugin;
  };
  const Case cases[] = {
      {"beside both members", R"({"plugin":"Other","names":{"a":"A"},"extra":)" + deep + "}", {{"a", "A"}}, "Other"},
      {"as a name", R"({"plugin":"Other","names":{"a":)" + deep + "}}", {}, kDeepIndexPlugin},
      {"in the bare form", R"({"a":"A","b":)" + deep + "}", {}, kDeepIndexPlugin},
      {"as the whole file", deep, {}, kDeepIndexPlugin},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const auto index = Config::supportDirectory() / "presets" / PresetStore::slug(kDeepIndexPlugin) / "index.json";
    ASSERT_TRUE(files::createDirectories(index.parent_path()));
    ASSERT_TRUE(files::writeAtomically(index, c.json));
    const PresetStore::Index read = PresetStore::loadIndex(kDeepIndexPlugin);
    EXPECT_EQ(read.names, c.names) << c.name;
    EXPECT_EQ(read.plugin, c.plugin) << c.name;
    // Listing the plug-ins reads the same file.
    EXPECT_EQ(PresetStore::plugins().size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace vorlane
