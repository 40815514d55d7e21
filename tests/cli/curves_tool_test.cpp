/*
 * Tests the command-line curves tool in Diagnostics. curvesSource parses a source argument into a
 * file, or a device and its channel. learnCurves runs a learning job from that source and prints a
 * header, progress lines, targets and a table of gains; printCurvesTable formats a CurvesState on
 * its own. DiagnosticsFixture supplies the environment, the simulated machine and devices, and the
 * captured output. The helpers here cut that output into progress lines and table rows, and
 * failures are checked as the exact lines printed.
 */
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "cli/curves_tool.h"
#include "curves/curves_test_files.h"
#include "diagnostics_fixture.h"
#include "platform/sim/au/au_curves_learner.h"

namespace vorlane::testing_cli {
namespace {

using Lines = std::vector<std::string>;
using Device = CurvesRequest::Device;
using File = CurvesRequest::File;

class CurvesTool : public DiagnosticsFixture {
 protected:
  // Writes a sung vowel of the given length as a mono 48 kHz WAV in the temp home and returns its
  // path.
  std::filesystem::path writeVowel(const std::string& name, double seconds = 6) {
    const auto path = home.path() / name;
    EXPECT_TRUE(curves_testing::writeWav(path, curves_testing::sungVowel(seconds, 48000), 48000, 1));
    return path;
  }
  bool contains(const std::string& text) const { return out.str().find(text) != std::string::npos; }
  // The progress lines: those between the "Learning from" line and what follows them.
  Lines progress() const {
    Lines got = lines(), result;
    auto line = std::find_if(got.begin(), got.end(), [](auto& l) { return l.starts_with("Learning from "); });
    for (++line; line < got.end() && line->starts_with("  ") && line->find(" s heard") != std::string::npos; ++line)
      result.push_back(*line);
    return result;
  }
  // The table's rows, after its header.
  Lines table() const {
    Lines got = lines();
    auto header = std::find(got.begin(), got.end(), "      Hz   input  target   delta");
    if (header == got.end()) return {};
    return Lines(header + 1, got.end());
  }
};

// The input text and its parsed source, or nullopt where the text must be rejected.
struct SourceCase {
  const char* text;
  std::optional<CurvesRequest::Source> expected;
};

TEST_F(CurvesTool, SourceIsAFileOrADeviceAndItsChannel) {
  const auto fileWithColon = writeVowel("take:2.wav", 0.1);
  // The device name is the text before the last colon and the channel a signed decimal after it,
  // so "Desk:Main:7" keeps the inner colon in the name. Spaces, a doubled sign, hex, an empty
  // channel and one too large for the integer are all rejected.
  const std::vector<SourceCase> cases{
      {"Desk:Main:7", Device{"", "Desk:Main", 7}},
      {"Waves SoundGrid:31", Device{"", "Waves SoundGrid", 31}},
      {"Desk:+7", Device{"", "Desk", 7}},
      {"Desk:-2", Device{"", "Desk", -2}},  // read; the analyser then says channels are 1-based
      {":3", Device{"", "", 3}},
      {"Desk:", std::nullopt},
      {"Desk:x", std::nullopt},
      {"Desk", std::nullopt},
      {"Desk: 7", std::nullopt},
      {"Desk:7 ", std::nullopt},
      {"Desk:+-7", std::nullopt},
      {"Desk:0x10", std::nullopt},
      {"Desk:99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Diagnostics::curvesSource(c.text), c.expected) << c.text;
  // The written file's path parses as a file even though its name contains a colon.
  EXPECT_EQ(Diagnostics::curvesSource(fileWithColon.string()), CurvesRequest::Source(File{fileWithColon}));
}

TEST_F(CurvesTool, LearnsFromAFileAndPrintsTargetsAndTheTable) {
  const auto file = writeVowel("vowel.wav");
  Diagnostics::learnCurves(env(), file.string(), "Male Vocal");
  const Lines got = lines();
  ASSERT_FALSE(got.empty());
  // The header names the file by its last path component, not its full path.
  EXPECT_EQ(got[0], "Learning from vowel.wav as Male Vocal…");

  const Lines steps = progress();
  ASSERT_GE(steps.size(), 2u) << out.str();
  // Each progress line holds a stage word, the seconds heard to one decimal and, optionally, a
  // level in dBFS.
  const std::regex form("  (loading|listening|updating|done)  \\d+\\.\\d s heard  (-?\\d+ dBFS)?");
  for (const auto& step : steps) EXPECT_TRUE(std::regex_match(step, form)) << step;
  EXPECT_TRUE(std::adjacent_find(steps.begin(), steps.end()) == steps.end()) << "an unchanged poll prints nothing";
  EXPECT_TRUE(steps.back().starts_with("  done  ")) << out.str();
  EXPECT_FALSE(contains("Failed: "));

  EXPECT_TRUE(contains("\n\nTargets:\n  1  ")) << out.str();
  EXPECT_TRUE(std::regex_search(out.str(), std::regex("\n  \\d+  (mix |inst) [^\n]+ — [^\n]+\n"))) << out.str();
  const Lines rows = table();
  // Row r is grid point 28 + 4r, so 28 rows run from about 50 Hz, through 501 Hz at row 10, to
  // about 25 kHz.
  ASSERT_EQ(rows.size(), 28u) << out.str();
  EXPECT_TRUE(rows.front().starts_with("      50  ")) << rows.front();
  EXPECT_TRUE(rows[10].starts_with("     501  ")) << rows[10];
  EXPECT_TRUE(rows.back().starts_with("   25119  ")) << rows.back();
  // Four right-aligned columns of six characters; the first the grid's frequency.
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].size(), 32u) << rows[r];
    std::istringstream row(rows[r]);
    double hz = 0, input = 0, target = 0, delta = 0;
    EXPECT_TRUE(row >> hz >> input >> target >> delta) << rows[r];
    EXPECT_NEAR(hz, CurvesState::gridFrequency(28 + 4 * int(r)), 0.5) << rows[r];
  }
}

// Delta is target minus input, less the mean of that difference over the voice band. Here target
// is input plus 3 everywhere, so the mean is 3 and every delta is 0, except the 50 Hz row, whose
// extra 7 dB lie outside the band.
TEST_F(CurvesTool, DeltaIsTheTargetOverTheInputLessItsMeanInTheVoiceBand) {
  CurvesState state;
  for (int i = 0; i < CurvesState::kGridPoints; ++i) {
    state.input.push_back(-40 + 0.1 * i);
    state.target.push_back(state.input.back() + 3);
  }
  state.target[28] += 7;  // 50 Hz, outside the band the mean is taken over
  Diagnostics::printCurvesTable(env(), state);
  const Lines rows = table();
  ASSERT_EQ(rows.size(), 28u);
  // Row 0 is grid point 28: input -40 + 2.8 = -37.2, target -37.2 + 3 + 7 = -27.2, delta 10 - 3 =
  // 7.0.
  EXPECT_EQ(rows[0], "      50   -37.2   -27.2     7.0");
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_TRUE(rows[r].ends_with("     0.0")) << rows[r];
  // Row 5 is grid point 48: input -40 + 4.8 = -35.2, target -35.2 + 3 = -32.2.
  EXPECT_EQ(rows[5], "     158   -35.2   -32.2     0.0");
}

TEST_F(CurvesTool, LearnsFromADeviceChannel) {
  const auto desk = addDevice("uid.desk", "Sim Desk", 4, 2);
  // The tone goes into channel index 2, which the 1-based source "sim desk:3" selects; the device
  // name matches regardless of case.
  machine.setInputSignal(desk, 2, sim::HarmonicTone{196.0, 0.3f, 6});
  devices.invalidateCache();
  drivenDevice = desk;
  Diagnostics::learnCurves(env(), "sim desk:3", "Adaptive");
  // The header shows the device as typed, joined to its channel by a middle dot.
  EXPECT_EQ(lines().at(0), "Learning from sim desk · 3 as Adaptive…");
  ASSERT_FALSE(progress().empty()) << out.str();
  EXPECT_TRUE(progress().back().starts_with("  done  ")) << out.str();
  EXPECT_EQ(table().size(), 28u) << out.str();
  EXPECT_EQ(machine.ioProcCount(desk), 0u) << "the tap is gone with the job";
}

// Microphone access that reports denied and answers every request with false.
class RefusedAccess final : public Diagnostics::MicrophoneAccess {
 public:
  Status status() override { return Status::denied; }
  void request(std::function<void(bool)> answer) override { answer(false); }
};

TEST_F(CurvesTool, RefusalsPrintOneLineAndLearnNothing) {
  addDevice("uid.desk", "Sim Desk", 4, 2);
  devices.invalidateCache();
  const auto file = writeVowel("vowel.wav", 0.5);
  au::ComponentRegistry empty;
  RefusedAccess refused;
  struct Case {
    std::string source;
    std::string expected;
    bool withoutLearner = false;
    bool microphoneRefused = false;
  };
  // Each source must print just one line. The bare and non-numeric forms give the usage text, and
  // channel 9 exceeds the desk's 4 inputs. Channel 0 breaks the 1-based rule and an unknown name
  // is reported. An empty registry leaves no learner for the file, and refused access says where
  // to grant it.
  const std::vector<Case> cases{
      {"Sim Desk", "Give a file, or a device and its 1-based channel: \"Waves SoundGrid:31\"."},
      {"Sim Desk:x", "Give a file, or a device and its 1-based channel: \"Waves SoundGrid:31\"."},
      {"Sim Desk:9", "Sim Desk has 4 inputs, not 9"},
      {"Sim Desk:0", "channel is 1-based"},
      {"Nowhere:1", "no device “Nowhere”"},
      {file.string(), "Curves AQ isn’t installed on this Mac", true},
      {"Sim Desk:1", "Microphone access is denied. Grant it in System Settings → Privacy & Security → Microphone, then retry.",
       false, true},
  };
  for (const auto& c : cases) {
    // Clearing the output per case leaves only that case's lines.
    out.str("");
    // A fresh environment per case keeps the registry and microphone overrides from leaking into
    // later cases.
    auto e = env();
    if (c.withoutLearner) e.registry = &empty;
    if (c.microphoneRefused) e.microphone = &refused;
    Diagnostics::learnCurves(e, c.source, "Adaptive");
    EXPECT_EQ(lines(), Lines{c.expected}) << c.source;
  }
}

// Only a regular file is read: a FIFO without a writer would otherwise hold the main
// thread, and with it the time limit, for ever.
TEST_F(CurvesTool, AFifoADeviceOrAFolderIsNoFileToLearnFrom) {
  const auto fifo = home.path() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = home.path() / "takes";
  std::filesystem::create_directory(folder);
  // Each rejected path still prints the header with its last path component, and a trailing slash
  // still gives the folder's name. Each then ends in a single Failed line.
  for (const auto& [source, name] : std::vector<std::pair<std::string, std::string>>{
           {fifo.string(), "fifo.wav"}, {folder.string(), "takes"}, {folder.string() + "/", "takes"},
           {"/dev/zero", "zero"}}) {
    out.str("");
    Diagnostics::learnCurves(env(), source, "Adaptive");
    ASSERT_FALSE(lines().empty()) << source;
    EXPECT_EQ(lines().front(), "Learning from " + name + " as Adaptive…") << out.str();
    EXPECT_EQ(lines().back(), "Failed: couldn’t read " + name) << out.str();
  }
}

TEST_F(CurvesTool, AJobThatNeverLearnsEndsInItsFailure) {
  sim::SimCurvesLearnerOptions never;
  never.fault = sim::SimCurvesLearnerOptions::Fault::neverLearns;
  // Registers a learner that never learns in a separate catalogue and points the fixture at it.
  sim::registerSimCurvesLearner(keyIgnoring, never);
  catalogue = &keyIgnoring;
  const auto file = writeVowel("vowel.wav", 2);
  Diagnostics::learnCurves(env(), file.string(), "Adaptive");
  const Lines steps = progress();
  ASSERT_FALSE(steps.empty()) << out.str();
  EXPECT_TRUE(steps.back().starts_with("  failed  ")) << out.str();
  EXPECT_TRUE(lines().back().starts_with("Failed: ")) << out.str();
  // The job's failure ends the progress with a failed step and a Failed line, and no targets are
  // printed.
  EXPECT_FALSE(contains("Targets:"));
}

}  // namespace
}  // namespace vorlane::testing_cli
