#pragma once

// The agent's coordinator: owns the configuration, one audio engine per device key,
// the MIDI router and the health of every device, and keeps them in line with the
// devices present. Everything it owns changes on its one serial queue; other threads
// reach it through operations that hop onto that queue, and read what it publishes
// under the mirror lock. It keeps the lifecycle, the reconcile pass and the edits
// itself, and composes the parts that own the rest: the publication (`Mirror`), the
// key, scale and correction fan-out (`FanOut`) and config.json's writes and state
// (`ConfigFileState`).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/aggregate_devices.h"
#include "audio/devices/audio_devices.h"
#include "audio/engine/audio_engine.h"
#include "audio/midi/midi_input_router.h"
#include "audio/plugins/plugin_host.h"
#include "model/config.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/midi/midi_system.h"
#include "supervisor/callback_slot.h"
#include "supervisor/control_surface.h"
#include "supervisor/control_target.h"
#include "supervisor/config_file_state.h"
#include "supervisor/fan_out.h"
#include "supervisor/mirror.h"
#include "supervisor/published_state.h"
#include "supervisor/supervisor_health.h"

namespace vorlane {

// Made with std::make_shared: its timers, listener and queued work hold it weakly or
// by shared reference.
class DeviceSupervisor final : public ControlTarget,
                               public ControlSurface,
                               public std::enable_shared_from_this<DeviceSupervisor> {
 public:
  using Health = SupervisorHealth;
  using Snapshot = SupervisorSnapshot;
  using DeviceState = SupervisorDeviceState;
  using ChainStatus = SupervisorChainStatus;
  using UIState = SupervisorUIState;
  using KeyChain = SupervisorKeyChain;
  using Callback = std::function<void()>;
  using Mutation = std::function<void(Config&)>;

  // Where the supervisor finds its hardware, devices, plug-ins, MIDI and main thread.
  struct Environment {
    AudioEngine::Environment engine{};
    // The clock of the supervisor's queue, timers and waits; none: the engines' clock.
    platform::Clock* clock = nullptr;
    platform::midi::MidiSystem* midi = &platform::midi::MidiSystem::shared();
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    // How long the main thread waits for a live-host look-up on the queue.
    platform::Duration hostLookupTimeout = std::chrono::seconds(3);
  };

  // A live plug-in host found for the main thread, with its unit held for as long as
  // the caller keeps this, even when the queue unloads the host meanwhile.
  struct LiveHost {
    std::shared_ptr<PluginHost> host;
    std::shared_ptr<platform::au::AudioUnit> unit;
    std::string name;  // the host's name as the queue saw it
  };

  static constexpr const char* kQueueLabel = "com.quessa.agent.supervisor";
  static constexpr platform::Duration kReconcileDelay = std::chrono::milliseconds(500);
  // Edits that come in bursts (typing a name, dragging a gain) are written at most this
  // long after the first of them, once, with the configuration as it then stands.
  static constexpr platform::Duration kSaveDelay = ConfigFileState::kDelay;
  static constexpr platform::Duration kWatchdogInterval = std::chrono::seconds(2);
  static constexpr int kPanicMessagesPerHost = 16 * 3 + 16 * 128;

  // On the system's hardware, devices, plug-ins and MIDI. A configuration loaded from
  // a config.json that could not be read or decoded carries the fault, which is
  // published until a load takes the file or a write replaces it.
  explicit DeviceSupervisor(LoadedConfig config);
  DeviceSupervisor(LoadedConfig config, Environment environment);
  ~DeviceSupervisor() override;
  DeviceSupervisor(const DeviceSupervisor&) = delete;
  DeviceSupervisor& operator=(const DeviceSupervisor&) = delete;

  // ---- lifecycle (main thread) ----
  // Queues the start sequence: leftover aggregates removed, MIDI started, the device
  // list watched, the mirror and watchdog timers started, a first reconcile.
  void start();
  // Queues the stop sequence; nothing waits for it.
  void stop();
  // Runs `work` asynchronously on the queue, with the supervisor kept alive.
  void enqueue(std::function<void(DeviceSupervisor&)> work);
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  // Run on the main thread after a change the windows and the status menu must show.
  void setOnHealthChange(Callback callback);
  // Run on the main thread when the system's MIDI sources change.
  void setOnMidiSourcesChanged(Callback callback);
  // Run on the main thread after work on the queue unloaded plug-in hosts that were
  // running (any rebuild, a stall, a device leaving, the stop): whoever holds one of
  // them (the editor windows) looks its chain's host up again.
  void setOnHostsUnloaded(Callback callback);

  // ---- queue only ----
  void reconcile(bool force);
  // Plain devices only, by UID, else by name (an aggregate's UID counts as absent).
  std::optional<DeviceInfo> resolveDevice(const Config::DeviceUse& use);
  void refreshMirror();
  const Config& config() const { return config_; }
  const Health& health() const { return health_; }
  const std::map<std::string, std::shared_ptr<AudioEngine>>& engines() const { return engines_; }
  const std::map<std::string, Health>& deviceHealth() const { return deviceHealth_; }
  MidiInputRouter& midiRouter() { return router_; }

  // ---- any thread: the publication ----
  UIState published() const;
  // dBFS per channel of every published engine since the last read (drains the peaks).
  std::map<std::string, AudioEngine::Meters> meters() const;
  // The devices a chain can be given: the agent's own aggregates are none of them.
  std::vector<DeviceInfo> outputDevices();
  std::vector<DeviceInfo> inputDevices();

  // ---- fan-out (any thread; queued) ----
  // A key or scale request still waiting behind an older one of its kind steps aside
  // for the newer one when a running instance can read that one; otherwise each runs
  // in turn.
  void setKey(const std::string& key) override;
  void setScale(const std::string& scale) override;
  void setCorrection(bool on) override;
  std::vector<VocalChainState> vocals() const override;
  std::vector<std::string> loadedPlugins() const override;
  void midiPanic();
  // Delivers one packet's bytes to each host's unit, as one event (the MIDI thread).
  static void sendMidi(const std::vector<uint8_t>& bytes, const std::vector<std::shared_ptr<PluginHost>>& hosts);

  // ---- sounds (ControlSurface) and the editor's host ----
  std::optional<std::string> activePreset(const std::string& plugin) const override;
  void recallPreset(const std::string& sound, const std::string& plugin) override;
  int64_t savePreset(const std::string& sound, const std::string& plugin, bool force) override;
  void deletePreset(const std::string& sound, const std::string& plugin) override;
  // The live host of a chain; none for a chain that does not run a loaded plug-in, or
  // when the queue is busy beyond the look-up timeout.
  std::optional<LiveHost> host(const std::string& chainId);

  // ---- configuration edits (any thread; queued in call order) ----
  // A reload that meets a config.json it cannot read or decode keeps the running
  // configuration and publishes the fault.
  void editConfig(Mutation mutation, bool reconcile, Config::EmptyChains empty = Config::EmptyChains::refuse);
  void addChain(Chain chain);
  // The user's removal: written even when it removes the last chain.
  void removeChain(std::string id);
  void setInputDevice(std::string id, std::optional<DeviceInfo> device);
  void setOutputDevice(std::string id, DeviceInfo device);
  void setMidiSources(std::vector<std::string> names, std::string id);
  void updateChain(Chain chain);
  void setPluginParameter(std::string id, std::string name, float value);
  void setBufferFrames(std::optional<uint32_t> frames);
  void setMeterHz(int hz);
  void clearWarnings();
  void restartEngines();
  void reloadConfig();

 private:
  void assertOnQueue(const char* operation) const;
  void startOnQueue();
  void stopOnQueue();
  void startTimers();
  void scheduleReconcile(platform::Duration delay);
  void deviceListDidChange();
  void watchdogTick();
  void pinDevice(const DeviceInfo& device, const std::string& key);
  Health overallHealth() const;
  // Assigns the overall health; `healthDidChange` then logs and tells the windows.
  void setHealth(Health health);
  void healthDidChange(const Health& previous);
  void midiSourcesDidChange();
  void notifyWindows();
  void rewireMidi();
  // Compares the running hosts with those of the previous look and tells the main
  // thread when one of those went.
  void noticeUnloadedHosts();
  AudioDevices& devices() const;
  // The device list without the agent's own aggregates: the devices a chain can be given.
  std::vector<DeviceInfo> plainDevices() const;
  // Runs `work` on the queue after `delay` while the supervisor lives.
  std::shared_ptr<platform::Cancellable> runLater(platform::Duration delay, std::function<void()> work);

  Snapshot snapshot() const;
  std::vector<VocalChainState> vocalChainStates(const std::map<std::string, ChainStatus>& status) const;
  std::mutex& mirrorLock() const { return mirror_.lock(); }
  const std::shared_ptr<const UIState>& mirrorState() const { return mirror_.state(); }

  void applyKey(const std::string& key) { fanOut_.applyKey(key); }
  void applyScale(const std::string& scale) { fanOut_.applyScale(scale); }
  void applyCorrection(bool on);
  void applyRecall(const std::string& sound, const std::string& plugin);
  void panicOnQueue();
  void updateChainOnQueue(const Chain& chain);
  void editOnQueue(const Mutation& mutation, bool reconcileAfter, Config::EmptyChains empty);

  // The first running host of `plugin` with its unit, looked up on the queue.
  std::optional<LiveHost> liveHost(const std::string& plugin);
  // Runs `work` on the queue and waits at most the look-up timeout; none past it.
  std::optional<LiveHost> lookUpLiveHost(std::function<std::optional<LiveHost>(DeviceSupervisor&)> work);

  Environment env_;
  platform::Clock& clock_;

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::map<std::string, std::shared_ptr<AudioEngine>> engines_;
  MidiInputRouter router_;
  AggregateDevices aggregates_;
  Config config_;
  std::unique_ptr<AudioDevices::Subscription> deviceListSubscription_;
  std::shared_ptr<platform::Cancellable> reconcileWorkItem_;
  std::shared_ptr<platform::Cancellable> watchdog_;
  std::map<std::string, uint64_t> lastRenders_;
  std::map<std::string, int> stalled_;
  std::map<std::string, Health> deviceHealth_;
  std::map<std::string, std::string> lastFailure_;
  Health health_ = Health::searching("starting up");
  CallbackSlot onHealthChange_;
  CallbackSlot onMidiSourcesChanged_;
  CallbackSlot onHostsUnloaded_;
  // Each running host with the unit it had at the last look.
  std::vector<std::pair<std::weak_ptr<PluginHost>, std::weak_ptr<platform::au::AudioUnit>>> runningHosts_;

  // The parts, over the state above.
  Mirror mirror_;
  FanOut fanOut_;
  ConfigFileState configFile_;
};

}  // namespace vorlane
