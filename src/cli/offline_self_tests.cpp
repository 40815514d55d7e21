/*
 * Runs the two self-tests that go through an offline AudioEngine: one saves, lists, recalls and
 * deletes a sound, and the other feeds a tone through the graph under three key settings. Both
 * start the engine on a made-up two-channel device with one chain, from input 1 through the test
 * plug-in to output 1. They give it time to settle, then use renderTone to render the harmonic F#4
 * and read its pitch from the output. Each result goes through check, which prints a line and
 * collects failures, and printVerdict closes the run. The engine is stopped on every path after it
 * has started.
 */
#include <cmath>
#include <filesystem>
#include <limits>

#include "audio/sounds/plugin_state_files.h"
#include "audio/sounds/preset_store.h"
#include "cli/pitch_routines.h"
#include "cli/self_tests.h"
#include "cli/tool_names.h"
#include "platform/format.h"

namespace vorlane::Diagnostics {
namespace {

using platform::format;

// 280 × 512 = 143360 frames per render, far more than the 8192 trailing samples the pitch estimate
// uses, so the analysed stretch lies well past any start-up response.
constexpr int kCycles = 280;
constexpr uint32_t kFrames = 512;

// The UID matches the chain's deviceUID and the key passed to startOffline, which is what lets the
// test chain resolve to this device.
DeviceInfo offlineTestDevice(double sampleRate) {
  DeviceInfo device;
  device.id = 0;
  device.uid = "offline.test";
  device.name = "Offline Test Device";
  device.inputChannels = 2;
  device.outputChannels = 2;
  device.sampleRate = sampleRate;
  device.isUSB = false;
  return device;
}

// The single chain routes input {1} to output {1} through the plug-in named by kTestChainPlugin,
// at 0 dB gain and with 128-frame buffers.
Config testConfiguration() {
  Chain chain;  // a fresh random id
  chain.name = "Test vocal";
  chain.enabled = true;
  chain.deviceUID = "offline.test";
  chain.deviceName = "Offline Test Device";
  chain.source = ChainSource::audioInputs({1});
  chain.plugin = kTestChainPlugin;
  chain.outputChannels = {1};
  chain.gainDb = 0;
  Config config;
  config.bufferFrames = 128;
  config.chains = {chain};
  config.meterHz = 30;
  return config;
}

// Waits five seconds so the plug-in can finish loading before callers inspect live(). The engine
// is returned even when no chain loaded, which lets testPassthrough report chains that failed.
std::shared_ptr<AudioEngine> startTestEngine(const Environment& env, double sampleRate) {
  auto engine = std::make_shared<AudioEngine>(env.engine());
  engine->startOffline(offlineTestDevice(sampleRate), "offline.test", testConfiguration());
  env.wait(5);
  return engine;
}

// True only when the chain has a host and that host holds an instantiated unit.
bool hasLoadedHost(const AudioEngine::LiveChain& chain) { return chain.host() && chain.host()->audioUnit(); }

// Prints zero-based indexes as one-based and joins them with "+": {0, 1} gives "1+2", and an empty
// list gives "".
std::string joinedChannels(const std::vector<int>& indexes) {
  std::string out;
  for (size_t i = 0; i < indexes.size(); ++i) out += (i ? "+" : "") + std::to_string(indexes[i] + 1);
  return out;
}

// With no failures only the pass text is printed. Otherwise a FAIL header is printed, followed by
// each failure indented.
void printVerdict(const Environment& env, const std::vector<std::string>& failures, const std::string& pass) {
  if (failures.empty()) {
    env.print(pass);
    return;
  }
  env.print("\n  FAIL");
  for (const std::string& f : failures) env.print("    " + f);
}

// Keeps the self-test's sound from outliving the test, whatever way it ends: its
// file and name go, and a sounds folder that the test itself created goes with them.
class SelfTestSoundCleanup {
 public:
  // folderExisted_ is taken here, before anything is saved, so the destructor can tell whether the
  // test created the sounds folder. file_ is built from plugin_, which is valid because plugin_ is
  // declared first.
  explicit SelfTestSoundCleanup(std::string plugin)
      : plugin_(std::move(plugin)),
        file_(PresetStore::url(plugin_, kSelfTestSound)),
        folderExisted_(std::filesystem::exists(file_.parent_path())) {}
  // Tries the store's own trash first and falls back to removing the file directly if that throws.
  // The error_code overloads keep the filesystem calls from throwing out of the destructor.
  ~SelfTestSoundCleanup() {
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
      try {
        PresetStore::trash(kSelfTestSound, plugin_);
      } catch (const std::exception&) {
        std::filesystem::remove(file_, ec);
      }
    }
    // The folder is removed only when the test created it and no saved sound remains in it.
    if (folderExisted_ || !PresetStore::list(plugin_).empty()) return;
    std::filesystem::remove_all(file_.parent_path(), ec);
  }
  SelfTestSoundCleanup(const SelfTestSoundCleanup&) = delete;
  SelfTestSoundCleanup& operator=(const SelfTestSoundCleanup&) = delete;

 private:
  std::string plugin_;
  std::filesystem::path file_;
  bool folderExisted_;
};

}  // namespace

// Gives callers a single null test: the engine is returned only if some live chain has a loaded
// unit. Otherwise it is stopped first and null is returned.
std::shared_ptr<AudioEngine> makeOfflineTestEngine(const Environment& env, double sampleRate) {
  auto engine = startTestEngine(env, sampleRate);
  for (const auto& chain : engine->live())
    if (hasLoadedHost(*chain)) return engine;
  engine->stop();
  return nullptr;
}

// step is in radians per frame: 2π × 369.99 Hz / 48000 ≈ 0.04843. The generator computes each
// sample from the absolute frame index. peak is the largest absolute sample over the whole render.
ToneReading renderTone(AudioEngine& engine, double sampleRate) {
  const double step = 2 * M_PI * frequencyForNoteName("F#4") / sampleRate;
  const std::vector<float> out =
      engine.renderOffline(kCycles, kFrames, 0, [step](uint64_t n) { return harmonicSample(n, step); });
  ToneReading reading;
  reading.pitch = estimatePitchFFT(out, sampleRate);
  for (float s : out) reading.peak = std::max(reading.peak, std::fabs(s));
  return reading;
}

// The text is printed with a PASS or FAIL prefix. Only failed texts are added to failures.
void check(const Environment& env, bool passed, const std::string& text, std::vector<std::string>& failures) {
  env.print((passed ? "  PASS  " : "  FAIL  ") + text);
  if (!passed) failures.push_back(text);
}

int testPresets(const Environment& env) {
  // The sound is saved in the support folder: without one there is nothing to test.
  if (const std::string why = Config::whyNoSupportDirectory(); !why.empty()) {
    env.print("  FAIL  " + why);
    return 1;
  }
  const auto engine = makeOfflineTestEngine(env, kSelfTestRate);
  if (!engine) {
    env.print("Could not bring up a Tune RT chain.");
    return 1;
  }
  // makeOfflineTestEngine returned non-null only if some live chain has a loaded unit, so host is
  // set by the time host->name() runs.
  std::shared_ptr<PluginHost> host;
  for (const auto& chain : engine->live())
    if (hasLoadedHost(*chain)) {
      host = chain->host();
      break;
    }
  const std::string plugin = host->name();
  // A user's own sound of this name is never overwritten.
  if (std::filesystem::exists(PresetStore::url(plugin, kSelfTestSound))) {
    env.print(plugin);
    env.print(std::string("  FAIL  a saved sound is already named \"") + kSelfTestSound +
              "\" — rename it, then retry");
    engine->stop();
    return 1;
  }
  env.print(plugin + "\n");
  // The cleanup is created only after the name check, so a user's existing sound of that name is
  // never touched by it. It is declared after the engine, so it is destroyed before the engine on
  // every return.
  const SelfTestSoundCleanup cleanup(plugin);
  std::vector<std::string> failures;

  // Key C is set before saving, so the saved state carries C major. Chromatic is set afterwards,
  // so only a recall can bring C back and move F#4.
  engine->setKey("C");
  env.wait(2);
  int64_t bytes = 0;
  try {
    const auto files = PluginStateFiles::create(plugin, env.mainQueue);
    files->setUnit(host->audioUnit());
    bytes = files->savePadPatch(PresetStore::url(plugin, kSelfTestSound), false, 0);
    files->setUnit(nullptr);
  } catch (const std::exception& e) {
    env.print(std::string("  FAIL  save threw: ") + e.what());
    engine->stop();
    return 1;
  }
  PresetStore::setName(kSelfTestSound, plugin);
  const std::string quoted = std::string("\"") + kSelfTestSound + "\"";
  // A save that writes no bytes fails here but does not end the test.
  check(env, bytes > 0, "saved " + quoted + " — " + std::to_string(bytes) + " bytes", failures);

  const auto entries = PresetStore::list(plugin);
  const bool listed =
      std::any_of(entries.begin(), entries.end(), [](const PresetStore::Entry& e) { return e.name == kSelfTestSound; });
  check(env, listed,
        "lists as " + quoted + " (" + std::to_string(entries.size()) + " preset(s) for this plugin)", failures);
  // The list of plugins is read from the store alone, which is what the check's text claims.
  const auto plugins = PresetStore::plugins();
  check(env, std::find(plugins.begin(), plugins.end(), plugin) != plugins.end(),
        "plugin discoverable without a running engine", failures);

  // The control case: with Chromatic in force the input note must come out unchanged.
  engine->setScale("Chromatic");
  env.wait(2);
  ToneReading reading = renderTone(*engine, kSelfTestRate);
  NoteReading note = noteNameForFrequency(reading.pitch);
  check(env, note.name == "F#4",
        "Chromatic passes F#4 through (" + note.name + ", " +
            format("%.1f dBFS)", 20 * std::log10(double(reading.peak))),
        failures);

  // Exactly one instance must take the preset, because the configuration has one chain.
  const auto reached = engine->applyPreset(kSelfTestSound, plugin);
  env.wait(2);
  check(env, reached.size() == 1, "recall reached " + std::to_string(reached.size()) + " instance(s)", failures);

  reading = renderTone(*engine, kSelfTestRate);
  note = noteNameForFrequency(reading.pitch);
  // F# is not in C major. If the recalled state really carried the key, F#4 comes out as F4, and
  // the output must also stay above 0.001 (−60 dBFS).
  check(env, note.name == "F4" && reading.peak > 0.001f,
        "after recall F#4 is corrected to " + note.name + " — the preset carried the key", failures);

  // Trash errors are swallowed here, and the existence check that follows reports the outcome
  // instead.
  try {
    PresetStore::trash(kSelfTestSound, plugin);
  } catch (const std::exception&) {
  }
  check(env, !std::filesystem::exists(PresetStore::url(plugin, kSelfTestSound)), "deleted (moved to Trash)", failures);
  engine->stop();

  printVerdict(env, failures, "\n  PASS — presets save, list, recall audibly, and delete.");
  return failures.empty() ? 0 : 1;
}

// Uses startTestEngine directly rather than makeOfflineTestEngine, so chains whose plug-in failed
// still get listed along with their load failure before the tone is judged.
int testPassthrough(const Environment& env) {
  const auto engine = startTestEngine(env, kSelfTestRate);
  if (engine->live().empty()) {
    env.print("No chains came up — nothing to test.");
    engine->stop();
    return 1;
  }
  for (const auto& chain : engine->live()) {
    const ResolvedChain& r = chain->resolved();
    std::string line = "  chain \"" + r.name + "\" — in " + joinedChannels(r.inputIndices) + " → " +
                       (r.plugin ? *r.plugin : std::string("wire")) + " → out " + joinedChannels(r.outputIndices);
    if (chain->loadFailure()) line += "  ⚠ " + *chain->loadFailure();
    env.print(line);
  }
  const double in = frequencyForNoteName("F#4");
  env.print("  feeding F#4 — " + format("%.2f", in) + " Hz into input 1\n");

  struct Case {
    const char* label;
    const char* expected;
    std::function<void()> action;
  };
  // The cases run in order and their settings accumulate. Chromatic comes first, then key C
  // corrects F#4 to F4, then key D (which contains F#) lets F#4 through again.
  const Case cases[] = {
      {"Chromatic (control)", "F#4", [&] { engine->setScale("Chromatic"); }},
      {"C major", "F4", [&] { engine->setKey("C"); }},
      {"D major", "F#4", [&] { engine->setKey("D"); }},
  };
  std::vector<std::string> failures;
  for (const Case& c : cases) {
    c.action();
    env.wait(2);
    const ToneReading reading = renderTone(*engine, kSelfTestRate);
    const NoteReading note = noteNameForFrequency(reading.pitch);
    // A zero peak would make the log −∞ directly, so that value is set explicitly.
    const double level =
        reading.peak > 0 ? 20 * std::log10(double(reading.peak)) : -std::numeric_limits<double>::infinity();
    // A case passes only when the output is audible (peak above 0.001, that is −60 dBFS), is named
    // as the expected note, and is within 25 cents of it.
    const bool passed = reading.peak > 0.001f && note.name == c.expected && std::abs(note.cents) < 26;
    if (!passed)
      failures.push_back(std::string(c.label) + ": expected " + c.expected + " audible, got " + note.name + " at " +
                         format("%.1f dBFS", level));
    env.print(format("  %@  %-20@ → %8.2f Hz  %@ %+d¢  out %.1f dBFS", passed ? "PASS" : "FAIL", c.label,
                     reading.pitch, note.name, note.cents, level));
  }
  env.print("  " + std::to_string(engine->renderCount()) + " blocks rendered, last render error " +
            std::to_string(engine->lastRenderError()));
  engine->stop();
  printVerdict(env, failures, "\n  PASS — signal crossed the whole graph and the key changed the pitch.");
  return failures.empty() ? 0 : 1;
}

}  // namespace vorlane::Diagnostics
