// config.json holding values nested 60,000 levels deep, anywhere in the file: loading
// and the guard of the empty save read it like any other file, with nothing that
// recurses once per level, and there is no depth past which a file stops decoding.
#include <gtest/gtest.h>

#include "model/config.h"
#include "platform/log.h"
#include "support/config_text.h"
#include "support/nested_json.h"
#include "support/temp_home.h"

namespace vorlane {
namespace {

constexpr int kConfigDepth = 60000;

// Objects nested `kConfigDepth` deep: {"a":{"a":…1…}}.
std::string deepConfigValue() { return vorlane::testing::nestedObjects(kConfigDepth, "1"); }

struct DeepConfigCase {
  const char* name;
  std::string text;
  size_t chains;          // loaded
  bool rewritten;         // loading saved the file
  bool emptySaveRefused;  // the file holds chains, so an empty configuration is not saved over it
};

TEST(DeepConfigFile, LoadsAndGuardsLikeAnyOtherFile) {
  const std::string deep = deepConfigValue();
  const DeepConfigCase cases[] = {
      {"beside a chain", R"({"chains":[{"deviceUID":"A"}],"extra":)" + deep + "}", 1, false, true},
      {"inside a chain", R"({"chains":[{"deviceUID":"A","unknown":)" + deep + "}]}", 1, false, true},
      {"as a chain's source", R"({"chains":[{"deviceUID":"A","source":[)" + deep + "]}]}", 0, false, true},
      {"beside a global device", R"({"deviceUID":"X","chains":[{"name":"a"}],"extra":)" + deep + "}", 1, true, true},
      {"as the earlier form's routes", R"({"routes":[)" + deep + "]}", 0, false, false},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    LogCapture log;
    testing::writeConfig(c.text);

    const Config config = Config::load();
    EXPECT_EQ(config.chains.size(), c.chains) << c.name;
    const std::string loaded = testing::readFile(Config::filePath());
    EXPECT_EQ(loaded != c.text, c.rewritten) << c.name;

    log.clear();
    const bool saved = static_cast<bool>(Config{}.save());
    EXPECT_EQ(saved, !c.emptySaveRefused) << c.name;
    if (c.emptySaveRefused) {
      EXPECT_EQ(testing::readFile(Config::filePath()), loaded) << c.name;
      EXPECT_TRUE(log.contains("refusing to save an empty config over 1 existing chain(s)")) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorlane
