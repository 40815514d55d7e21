/*
 * Meters a device's inputs live. It first makes sure audio input is permitted, then takes the
 * first device from the configuration that is present with inputs. That device is started in probe
 * mode with nothing sent to its outputs. Every quarter second the peak meters are drained and the
 * loudest level per channel is kept. At the end, each channel that was heard is printed with a
 * bar.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "audio/devices/device_lookup.h"
#include "cli/bench_probe.h"
#include "platform/format.h"

namespace vorlane::Diagnostics {

using platform::format;

// Authorised returns at once and denied or restricted fails at once. An undetermined status
// triggers a request, and the main queue is then run for up to 20 seconds until the answer
// arrives.
bool ensureMicrophoneAccess(const Environment& env) {
  using Status = MicrophoneAccess::Status;
  switch (env.microphone->status()) {
    case Status::authorized:
      return true;
    case Status::denied:
    case Status::restricted:
      env.print(
          "Microphone access is denied. Grant it in System Settings → Privacy & Security → Microphone, then retry.");
      return false;
    case Status::notDetermined:
      break;
  }
  // The answer arrives on another thread; a late one (after the wait gave up) is ignored.
  struct Answer {
    std::atomic<bool> arrived{false};
    std::atomic<bool> granted{false};
  };
  // The answer is shared with the callback, so a late reply still has somewhere to write after
  // this function returns. The queue is held weakly so the callback never keeps it alive. Waking
  // the queue makes runUntil re-check the predicate.
  auto answer = std::make_shared<Answer>();
  std::weak_ptr<platform::DispatchQueue> mainQueue = env.mainQueue;
  env.microphone->request([answer, mainQueue](bool granted) {
    answer->granted.store(granted);
    answer->arrived.store(true);
    if (auto queue = mainQueue.lock()) queue->wake();
  });
  const platform::Instant deadline = env.mainQueue->clock().now() + std::chrono::seconds(20);
  if (!env.mainQueue->runUntil([&] { return answer->arrived.load(); }, deadline)) {
    env.print("Microphone permission prompt did not appear.");
    env.print("Launch Vorlane.app once, grant it, then retry.");
    return false;
  }
  const bool granted = answer->granted.load();
  if (!granted) env.print("Microphone access denied.");
  return granted;
}

// Device uses are tried in configuration order. A UID match needs inputs; a name match, asked for
// only when the UID fails, needs both inputs and outputs. The first hit wins.
std::optional<DeviceInfo> findProbeDevice(const Environment& env, const Config& config) {
  for (const Config::DeviceUse& use : config.deviceUses()) {
    if (auto found = device_lookup::byUID(*env.devices, use.uid); found && found->inputChannels > 0) return found;
    if (auto found = device_lookup::byName(*env.devices, use.name, [](const DeviceInfo& d) {
          return d.outputChannels > 0 && d.inputChannels > 0;
        }))
      return found;
  }
  env.print("No device from any chain is present with inputs.");
  env.print("Run --list to see what is attached, then pick one per chain in Routing.");
  return std::nullopt;
}

// Maps −60…0 dBFS onto 0…30 blocks: −30 dBFS gives 15 blocks, 0 or above gives a full 30, and
// anything below −60 gives none.
std::string meterBar(float dBFS) {
  const int length = dBFS >= 0 ? 30 : int((std::max(dBFS, -60.0f) + 60) / 60 * 30);
  std::string bar;
  for (int i = 0; i < length; ++i) bar += "█";
  return bar;
}

void probe(const Environment& env, double seconds) {
  if (!ensureMicrophoneAccess(env)) return;
  const Config config = env.loadConfig();
  const auto device = findProbeDevice(env, config);
  if (!device) return;

  // The key defaults to the device UID and is replaced by the first chain whose device key
  // contains that UID.
  std::string key = device->uid;
  for (const Chain& chain : config.chains) {
    const std::string chainKey = chain.deviceKey();
    if (chainKey.find(device->uid) != std::string::npos) {
      key = chainKey;
      break;
    }
  }
  env.print("Probing " + device->name + " — " + std::to_string(device->inputChannels) + " input channels, " +
            format("%.0f", device->sampleRate) + " Hz");
  env.print("Nothing is patched to the outputs. Talk into a mic and watch the meters.\n");

  auto engine = std::make_shared<AudioEngine>(env.engine());
  try {
    engine->start(*device, key, config, 0, 0, std::nullopt, std::nullopt, /*probe=*/true);
  } catch (const std::exception& e) {
    env.print(std::string("Could not open the device: ") + e.what());
    return;
  }

  // Both meters are drained under the meters lock. Only the input peaks are kept; the output peaks
  // are read and dropped.
  auto drain = [&]() -> std::vector<float> {
    std::lock_guard guard(engine->metersLock());
    std::vector<float> input = AudioEngine::drainPeaks(engine->inputPeaks());
    AudioEngine::drainPeaks(engine->outputPeaks());
    return input;
  };
  // Waits 0.3 s, then throws the first reading away so the start-up transient does not set a
  // channel's maximum.
  env.wait(0.3);
  drain();  // the start-up transient

  // Every channel starts at −120, so a channel that is never heard stays below the −100 cut-off
  // and is left out of the report.
  std::vector<float> maximum(size_t(std::max(device->inputChannels, 0)), -120.0f);
  const platform::Instant began = env.mainQueue->clock().now();
  // A negative duration is treated as zero, and then the loop never runs.
  const platform::Duration span = durationOfSeconds(std::max(seconds, 0.0));
  while (env.mainQueue->clock().now() - began < span) {
    env.wait(0.25);
    const std::vector<float> levels = drain();
    // Only channels present in both the reading and the table are compared, whichever is shorter.
    for (size_t ch = 0; ch < std::min(levels.size(), maximum.size()); ++ch)
      maximum[ch] = std::max(maximum[ch], levels[ch]);
  }

  env.print("Peak per channel over " + format("%.0f", seconds) + "s (1-based, as the console numbers them):\n");
  bool anyHeard = false;
  for (size_t ch = 0; ch < maximum.size(); ++ch) {
    // The negated test also skips NaN levels.
    if (!(maximum[ch] > -100)) continue;
    anyHeard = true;
    env.print(format("  ch %-3d  %6.1f dBFS  %@", int(ch + 1), double(maximum[ch]), meterBar(maximum[ch])));
  }
  if (!anyHeard) env.print("  (silence on every channel — check that the console is sending)");
  env.print("\nRender cycles: " + std::to_string(engine->renderCount()));
  engine->stop();
}

}  // namespace vorlane::Diagnostics
