/*
 * Checks what the Curves analyser reports and refuses before any learning runs: its status, and
 * the parsing and naming of modes, phases and sources. It also covers the order of the checks
 * learn makes, how a device is matched, and the job's JSON. No time is stepped; each test reads
 * results straight after a call.
 */
#include "curves/analyser/analyser_fixture.h"

#include "audio/devices/aggregate_devices.h"

namespace vorlane::curves_testing {
namespace {

class CurvesRequestsTest : public AnalyserFixture {};

TEST_F(CurvesRequestsTest, FreshStatus) {
  install();
  const auto status = analyser->status();
  // An idle analyser reports four keys, 51 class names with Adaptive first, and a job holding only
  // its phase and heardSeconds.
  EXPECT_EQ(status.size(), 4u);
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["plugin"], "Curves AQ (m)");
  ASSERT_EQ(status["classes"].size(), 51u);
  EXPECT_EQ(status["classes"][0], "Adaptive");
  EXPECT_EQ(status["classes"][39], "Strings (Ensemble)");
  EXPECT_EQ(status["classes"][50], "Woodwind (Ensemble)");
  EXPECT_EQ(status["job"], (nlohmann::json{{"phase", "idle"}, {"heardSeconds", 0}}));
}

TEST_F(CurvesRequestsTest, NamesAndSummaries) {
  EXPECT_EQ(parseCurvesMode("mix"), CurvesMode::mix);
  // Mode names are matched exactly, so a capital is refused; each phase's text parses back to that
  // phase.
  EXPECT_EQ(parseCurvesMode("Mix"), std::nullopt);
  for (auto p : {Phase::idle, Phase::loading, Phase::listening, Phase::updating, Phase::done, Phase::failed})
    EXPECT_EQ(parseCurvesPhase(text(p)), p);
  EXPECT_EQ(parseCurvesPhase("finished"), std::nullopt);
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::Device{"uid", "Console", 3}), "Console · 3");
  // An empty device name still gets the separator and the channel.
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::Device{"uid", "", 3}), " · 3");
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::File{"/a/b/take 1.wav"}), "take 1.wav");
  // A folder given with a trailing slash is named by its last component.
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::File{"/some/folder/"}), "folder");
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::File{"takes//"}), "takes");
  // The root alone has no last component and is returned as it stands.
  EXPECT_EQ(CurvesRequest::summary(CurvesRequest::File{"/"}), "/");
}

TEST_F(CurvesRequestsTest, LearnChecksInOrder) {
  addDevice("uid.console", "Sim Console", {2});
  addDevice("uid.speakers", "Sim Speakers", {});
  struct Case {
    bool installed;
    CurvesRequest request;
    std::optional<std::string> error;
  };
  // The cases share one analyser in this order, so each case shows which check comes first:
  // installed, then channel at least 1, then device, then input count. A name matches
  // case-insensitively by containment, and an unknown UID falls back to the name. A device with no
  // inputs is not matched, and a missing file is accepted at this stage.
  const std::vector<Case> cases{
      {false, deviceRequest("", "", 0), "Curves AQ isn’t installed on this Mac"},
      {true, deviceRequest("uid.console", "Sim Console", 0), "channel is 1-based"},
      {true, deviceRequest("", "Nowhere", 1), "no device “Nowhere”"},
      {true, deviceRequest("", "", 1), "no device “”"},
      {true, deviceRequest("", "speakers", 1), "no device “speakers”"},
      {true, deviceRequest("uid.console", "", 3), "Sim Console has 2 inputs, not 3"},
      {true, deviceRequest("", "console", 2), std::nullopt},
      {true, deviceRequest("uid.console", "", 1), std::nullopt},
      {true, deviceRequest("uid.gone", "CONSOLE", 1), std::nullopt},
      {true, fileRequest("/no/such/file.wav"), std::nullopt},
  };
  for (const auto& c : cases) {
    // install runs once, before the first case that needs the plug-in present.
    if (c.installed && registry().componentsMatching(CurvesAnalyser::componentDescription()).empty()) install();
    const auto before = analyser->job();
    EXPECT_EQ(analyser->learn(c.request), c.error) << c.request.summary();
    if (c.error) {
      EXPECT_EQ(analyser->job(), before) << "a refused learn changes nothing";
    } else {
      EXPECT_EQ(phase(), Phase::loading);
      EXPECT_EQ(analyser->job().request, c.request);
    }
  }
}

// One of the agent's own aggregates is never the device a request names: not by its
// UID, and not by a name that it contains too, even listed before the device.
TEST_F(CurvesRequestsTest, TheAgentsAggregatesAreNeverTheDeviceNamed) {
  install();
  const auto usb = addDevice("sim.usb.2x2", "Sim USB Interface 2x2", {2});
  addDevice("uid.desk", "Desk", {2});
  const auto aggregate = AggregateDevices(devices).combine("sim.usb.2x2", "uid.desk");
  ASSERT_TRUE(aggregate.has_value());
  ASSERT_EQ(aggregate->device.inputChannels, 4);
  machine.removeDevice(usb);  // plugged in again: after "Vorlane Sim USB Interface 2x2 → Desk"
  addDevice("sim.usb.2x2", "Sim USB Interface 2x2", {2});
  for (const std::string& uid : {std::string(), aggregate->device.uid})
    EXPECT_EQ(analyser->learn(deviceRequest(uid, "Sim USB", 3)), "Sim USB Interface 2x2 has 2 inputs, not 3") << uid;
  // The aggregate's UID alone matches nothing, and the empty name then fails the lookup.
  EXPECT_EQ(analyser->learn(deviceRequest(aggregate->device.uid, "", 1)), "no device “”");
  EXPECT_EQ(phase(), Phase::idle);
}

TEST_F(CurvesRequestsTest, AcceptedLearnIsLoggedAndStamped) {
  install();
  // The clock is manual, so the time read before the call is exactly the startedAt that learn
  // stamps.
  const double unixBefore = clock.unixTime();
  ASSERT_EQ(analyser->learn(fileRequest(home.path() / "take.wav", "Piano")), std::nullopt);
  EXPECT_TRUE(logs.contains("curves: learn take.wav as Piano"));
  const auto j = analyser->job().json();
  EXPECT_EQ(j["phase"], "loading");
  EXPECT_EQ(j["source"], "take.wav");
  EXPECT_EQ(j["mode"], "instrument");
  EXPECT_EQ(j["class"], "Piano");
  EXPECT_DOUBLE_EQ(j["startedAt"].get<double>(), unixBefore) << "Unix seconds, as the companion reads them";
  EXPECT_FALSE(j.contains("finishedAt"));
}

TEST_F(CurvesRequestsTest, ApplyBeforeAnythingWasLearned) {
  install();
  // Both a pick and a class are refused while no result exists.
  EXPECT_EQ(analyser->apply(std::nullopt, 1), "nothing learned yet");
  EXPECT_EQ(analyser->apply("Piano", std::nullopt), "nothing learned yet");
}

TEST_F(CurvesRequestsTest, JobJsonRoundsToOneDecimalAndOmitsAbsentFields) {
  // The job's JSON rounds to one decimal place. A non-finite level is left out and a NaN
  // heardSeconds is written as 0, so the dump holds no null.
  CurvesJob job;
  job.heardSeconds = 2.25;
  job.levelDbfs = -12.35;
  EXPECT_EQ(job.json()["heardSeconds"], 2.3);
  EXPECT_EQ(job.json()["levelDbfs"], -12.4);
  job.heardSeconds = -0.05;
  EXPECT_EQ(job.json()["heardSeconds"], -0.1) << "halves away from zero";
  job.levelDbfs = -INFINITY;
  job.heardSeconds = NAN;
  const auto j = job.json();
  EXPECT_FALSE(j.contains("levelDbfs"));
  EXPECT_EQ(j["heardSeconds"], 0.0);
  EXPECT_EQ(j.dump().find("null"), std::string::npos);
}

TEST_F(CurvesRequestsTest, StateBytesDecodeWithReplacementCharacters) {
  const std::vector<uint8_t> bytes{'a', 0xC3, 0xA9, 'b', 0xFF, 'c', 0xE2, 0x82, 'd'};
  // decodeStateText is compared byte for byte against the expected text, so any change in how
  // invalid input is replaced shows here.
  EXPECT_EQ(CurvesAnalyser::decodeStateText(bytes), "a\xC3\xA9" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d");
}

}  // namespace
}  // namespace vorlane::curves_testing
