/*
 * Tests a fan-out that hands key and scale requests to the instruments of running audio engines.
 * Each test starts engines by hand through runEngine, which adds a simulated device, starts an
 * engine on it and stores it in the map the FanOut was built over. shownBy reads the key that the
 * host of an engine's first live chain now shows. The tests cover when a filed request steps aside
 * for a newer one, and how a remembered key reaches hosts started later.
 */
#include "supervisor/fan_out.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "model/config.h"
#include "platform/au/component_registry.h"
#include "platform/sim/au/au_sim_components.h"
#include "support/chains.h"
#include "support/engine_environment.h"
#include "support/sim_rig.h"

namespace vorlane {
namespace {

namespace sim = platform::sim;

// A fan-out over engines that the test starts by hand on simulated devices.
class FanOutTest : public ::testing::Test, protected testing::SimRig<> {
 protected:
  // Filled with the simulated components in the constructor, before any engine starts and looks
  // one up.
  platform::au::ComponentRegistry registry;
  std::map<std::string, std::shared_ptr<AudioEngine>> engines;
  // Declared after engines, so the map exists when the fan-out is built from it.
  FanOut fanOut{engines};
  Chain lead = testing::audioChain("Lead", "A", {1}, {1}, "Sim Tune (m)");

  FanOutTest() { sim::registerDefaultSimComponents(registry); }
  // Stops every engine the test started before the map and registry are destroyed.
  ~FanOutTest() override {
    for (auto& [key, engine] : engines) engine->stop();
  }

  // Starts an engine for device `uid` running `chains`, as a reconcile pass would.
  void runEngine(const std::string& uid, std::vector<Chain> chains) {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = uid;
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    setup.bufferFrames = 256;
    const auto device = machine.addDevice(setup);
    auto engine = std::make_shared<AudioEngine>(testing::engineEnvironment(machine, devices, clock, registry, mainQueue));
    Config config;
    config.chains = std::move(chains);
    engine->start(devices.info(device).value(), uid, config);
    engines[uid] = engine;
  }
  std::optional<std::string> shownBy(const std::string& uid) {
    // Assumes the engine runs at least one live chain with a host; at() throws otherwise. Empty
    // when the host shows no key.
    const auto current = engines.at(uid)->live().at(0)->host()->currentKey();
    return current ? std::optional(current->text()) : std::nullopt;
  }
};

TEST_F(FanOutTest, AQueuedRequestStepsAsideOnlyForANewerOneAnInstanceCanRead) {
  runEngine("A", {lead});
  const struct {
    bool key;
    std::vector<std::string> filed;  // the first is the request whose turn comes
    bool stepsAside;
  } cases[] = {
      {true, {"C"}, false},
      {true, {"C", "D"}, true},
      {true, {"C", "not a key"}, false},
      {true, {"C", "not a key", "E"}, true},
      {false, {"Major", "Minor"}, true},
      {false, {"Major", "No Such Scale"}, false},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> numbers;
    // Filed in order, so numbers[0] is the oldest request and the one whose turn comes first.
    for (const auto& text : c.filed) numbers.push_back(c.key ? fanOut.fileKey(text) : fanOut.fileScale(text));
    const auto stepsAside = [&](uint64_t n) { return c.key ? fanOut.keyStepsAside(n) : fanOut.scaleStepsAside(n); };
    // For {"C", "not a key", "E"}, the only readable newer request is "E", so "C" steps aside;
    // without "E" it does not.
    EXPECT_EQ(stepsAside(numbers[0]), c.stepsAside) << c.filed.back();
    // Each request leaves the file when its turn comes: the newest never steps aside.
    for (size_t i = 1; i < numbers.size(); ++i) stepsAside(numbers[i]);
    // With the earlier ones drained, this fresh request is alone in the file and has nothing newer
    // to yield to.
    EXPECT_FALSE(stepsAside(c.key ? fanOut.fileKey("F") : fanOut.fileScale("Major"))) << c.filed.back();
  }
}

TEST_F(FanOutTest, WithNoInstanceThatTakesAKeyNothingStepsAside) {
  runEngine("A", {testing::audioChain("Wire", "A", {1}, {1})});
  const uint64_t first = fanOut.fileKey("C");
  fanOut.fileKey("D");
  EXPECT_FALSE(fanOut.keyStepsAside(first));
}

TEST_F(FanOutTest, TheRememberedKeyReachesEachNewHostOnceAndNotAChainASoundReached) {
  fanOut.applyKey("Bb");  // nothing runs yet: kept for the instances to come
  runEngine("A", {lead});
  const auto before = shownBy("A");
  fanOut.applyRememberedToNewHosts();
  ASSERT_TRUE(shownBy("A"));
  EXPECT_NE(shownBy("A"), before);
  EXPECT_EQ(shownBy("A")->rfind("A#", 0), 0u) << *shownBy("A");
  const size_t lines = logs.texts().size();
  // The host already got the remembered key, so no new log line appears.
  fanOut.applyRememberedToNewHosts();  // the same host again: left alone
  EXPECT_EQ(logs.texts().size(), lines);

  Chain backing = testing::audioChain("Backing", "B", {1}, {1}, "Sim Tune (m)");
  // Forgotten before its engine starts, so the remembered key never reaches this chain's host.
  fanOut.forgetRememberedFor({backing.id});
  runEngine("B", {backing});
  const auto untouched = shownBy("B");
  fanOut.applyRememberedToNewHosts();
  EXPECT_EQ(shownBy("B"), untouched);
}

TEST_F(FanOutTest, AKeyNoRunningInstanceCanShowIsNotRemembered) {
  runEngine("A", {lead});
  fanOut.applyRememberedToNewHosts();
  fanOut.applyKey("not a key");
  // No instance took the key, so it is not kept for engine B started next.
  EXPECT_TRUE(logs.contains("key not a key → 0 instance(s): "));
  runEngine("B", {testing::audioChain("Backing", "B", {1}, {1}, "Sim Tune (m)")});
  const auto before = shownBy("B");
  fanOut.applyRememberedToNewHosts();
  EXPECT_EQ(shownBy("B"), before);
}

}  // namespace
}  // namespace vorlane
