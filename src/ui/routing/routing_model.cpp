/*
 * Drives the routing window from the supervisor's publication on the main thread. A timer from the
 * main queue calls tick, which times one refresh and, about once a second, writes frame rate,
 * refresh cost and the row and meter counters to the PerfStore. Each refresh copies the
 * publication, publishes the snapshot, feeds the meter store and the engine key, and every
 * kSlowRefreshEvery refreshes calls refreshSlow for the device, MIDI-source, plug-in and
 * capability lists. All published fields go through publish, which sets a field and signals only
 * on a real change. The actions hand chains to the supervisor, calling onWillRebuildPlugins first
 * when an edit changes what runs.
 */
#include "ui/routing/routing_model.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "audio/plugins/plugin_host.h"
#include "ui/common/alert.h"
#include "ui/plugins/preset_menu.h"

namespace vorlane::ui {

namespace {

// Absolute time of the main queue's clock in seconds; callers only ever take differences of two
// readings.
double seconds(platform::Clock& clock) { return clock.absoluteTime(); }

// Whether two chains run the same plug-in instances: everything a rebuild depends on.
bool sameRunningShape(const Chain& a, const Chain& b) {
  // Only the fields compared here force a rebuild; a chain differing only in name, gain or plug-in
  // parameters returns true and so is applied without closing the editors.
  if (a.enabled != b.enabled) return false;
  if (a.deviceKey() != b.deviceKey()) return false;
  if (a.source.kind() != b.source.kind()) return false;
  // A MIDI source is compared by its MIDI sources, an audio source by its channels; the other list
  // is ignored for that kind.
  if (a.source.isMIDI() ? a.source.midiSources() != b.source.midiSources()
                        : a.source.channels() != b.source.channels())
    return false;
  if (a.plugin != b.plugin) return false;
  return a.outputChannels == b.outputChannels;
}

}  // namespace

// A chain is split when its source is audio and its input device UID is set and differs from its
// output device UID; only then is the input device's name shown. A MIDI chain with an input device
// still shows the output device's name.
std::string sourceDeviceName(const Chain& chain) {
  if (!chain.source.isMIDI() && !chain.inputDeviceUID.empty() && chain.inputDeviceUID != chain.deviceUID)
    return chain.inputDeviceName;
  if (!chain.deviceName.empty()) return chain.deviceName;
  return "—";
}

// Emits only on a real change, so the readout relabels at most once per readout window rather than
// on every tick.
void PerfStore::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

RoutingModel::RoutingModel(std::shared_ptr<DeviceSupervisor> supervisor, QObject* parent)
    : RoutingModel(std::move(supervisor), Environment{}, parent) {}

// Null or empty environment members fall back to the main queue, the system registry and the
// standard alerts; an empty popUp stays empty and popUpMenu then uses QMenu::popup. meters_ is
// declared after mainQueue_, so the clock it is built from already exists.
RoutingModel::RoutingModel(std::shared_ptr<DeviceSupervisor> supervisor, Environment environment, QObject* parent)
    : QObject(parent),
      supervisor_(supervisor),
      mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : platform::DispatchQueue::main()),
      registry_(environment.registry ? environment.registry : &platform::au::ComponentRegistry::system()),
      alerts_(environment.alerts ? environment.alerts : &standardAlerts()),
      popUp_(std::move(environment.popUp)),
      meters_(mainQueue_->clock()) {}

// Cancels the repeating timer so it stops scheduling ticks; its callback also checks a QPointer
// and does nothing once the model is gone.
RoutingModel::~RoutingModel() {
  if (timer_) timer_->cancel();
}

// T must support ==; on a change the value is moved in, then the field's own signal is sent and
// after it changed, so listeners of changed see the new value. For the snapshot this is a full
// comparison every refresh.
template <typename T>
void RoutingModel::publish(T& field, T value, void (RoutingModel::*signal)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*signal)();
  emit changed();
}

void RoutingModel::setPendingKey(const std::string& key) { publish(pendingKey_, key, &RoutingModel::pendingKeyChanged); }

void RoutingModel::setSnapshot(Snapshot snapshot) {
  publish(snapshot_, std::move(snapshot), &RoutingModel::snapshotChanged);
}

// ---- lifecycle ----

void RoutingModel::start() {
  // A live timer means already started; a second start would install a second timer and callbacks.
  if (timer_) return;
  if (auto s = supervisor()) {
    QPointer<RoutingModel> self(this);
    // The supervisor may keep these callbacks past the model's life, so each holds a QPointer and
    // checks it before use.
    s->setOnMidiSourcesChanged([self] {
      if (self) self->refreshSlow();
    });
    // Replaces the status item's refresh: from now on health reaches the window.
    s->setOnHealthChange([self] {
      if (self) self->tick();
    });
  }
  QPointer<RoutingModel> self(this);
  // Ticks keep coming until stop or the destructor cancels the handle; the QPointer guards any
  // callback already queued.
  timer_ = mainQueue_->scheduleTimer(kRefreshInterval, kRefreshInterval, std::chrono::milliseconds(5), [self] {
    if (self) self->tick();
  });
  // The slow refresh runs first so it sets the countdown to kSlowRefreshEvery; with tick first,
  // the initial countdown of 0 would drop to -1 and run the slow refresh from refresh instead.
  refreshSlow();
  tick();
}

void RoutingModel::stop() {
  // Resetting the handle makes isStarted false, so a later start installs everything again.
  if (auto s = supervisor()) s->setOnMidiSourcesChanged(nullptr);
  if (timer_) timer_->cancel();
  timer_.reset();
}

void RoutingModel::tick() {
  auto& clock = this->clock();
  const double t0 = seconds(clock);
  refresh();
  const double t1 = seconds(clock);
  busySeconds_ += t1 - t0;
  frames_ += 1;
  // windowStart_ of 0 means no readout window is open yet: the first tick opens one at its own
  // start and reports at once only if that single refresh took a second or more.
  if (windowStart_ == 0) {
    windowStart_ = t0;
    if (t1 - t0 < 1) return;
  } else if (t1 - windowStart_ < 1) {
    return;
  }
  // Example: 20 ticks whose refreshes took 0.1 s in all over a 1.0 s window give "20 fps · 5.0
  // ms", since 0.1 / 20 × 1000 = 5.
  const double elapsed = t1 - windowStart_;
  double publishMs = 0;
  if (auto s = supervisor()) publishMs = s->published().publishMs;
  perfStore_.setText(QString::asprintf("%.0f fps · %.1f ms · pub %.1f ms · %.0f rows/s · %.0f meter/s",
                                       frames_ / elapsed, busySeconds_ / frames_ * 1000, publishMs,
                                       double(rowRenderCount) / elapsed, double(meterDrawCount) / elapsed));
  // The global counters, frame count and busy time restart with a new window opening at this
  // tick's end, so each line covers one window only.
  rowRenderCount = 0;
  meterDrawCount = 0;
  frames_ = 0;
  busySeconds_ = 0;
  windowStart_ = t1;
}

// Without a supervisor nothing is refreshed, the meter store stays as it was and the slow
// countdown does not move.
void RoutingModel::refresh() {
  auto s = supervisor();
  if (!s) return;
  auto& clock = this->clock();
  // One copy of the publication under the mirror lock; the fields are taken from it.
  double t = seconds(clock);
  const DeviceSupervisor::UIState state = s->published();
  // Time spent copying the publication, in milliseconds; drainMs_ below times reading the meters
  // the same way.
  snapshotMs_ = (seconds(clock) - t) * 1000;
  setSnapshot(state.snapshot);

  t = seconds(clock);
  auto readings = s->meters();
  drainMs_ = (seconds(clock) - t) * 1000;
  // snapshot_ equals state.snapshot here whether or not setSnapshot published, so the meters use
  // the devices of this very publication.
  meters_.update(readings, snapshot_.devices, state.midiActivity, state.midiNotes);

  // The engine key is the first key chain with a current key; with none it reads "—".
  std::string key = "—";
  for (const auto& chain : state.keyChains)
    if (chain.current) {
      key = *chain.current;
      break;
    }
  publish(engineKey_, std::move(key), &RoutingModel::engineKeyChanged);

  // At 50 ms per refresh and kSlowRefreshEvery of 20, the slow lists refresh about once a second.
  if (--slowCountdown_ <= 0) refreshSlow();
}

// Each list is published on its own, so a stable device list sends no signal even when the plug-in
// list changes. The capability sets come from a fresh copy of the publication, not from the one
// refresh took.
void RoutingModel::refreshSlow() {
  auto s = supervisor();
  if (!s) return;
  publish(midiSources_, s->midiRouter().availableSources(), &RoutingModel::midiSourcesChanged);
  publish(devices_, s->outputDevices(), &RoutingModel::devicesChanged);
  publish(inputDevices_, s->inputDevices(), &RoutingModel::inputDevicesChanged);
  std::vector<std::string> names;
  for (const auto& component : PluginHost::availablePlugins(*registry_)) names.push_back(component.name);
  publish(plugins_, std::move(names), &RoutingModel::pluginsChanged);
  const auto state = s->published();
  publish(rangeCapable_, state.rangeCapable, &RoutingModel::rangeCapableChanged);
  publish(keyCapable_, state.keyCapable, &RoutingModel::keyCapableChanged);
  slowCountdown_ = kSlowRefreshEvery;
}

// ---- actions ----

void RoutingModel::apply(const Chain& chain) {
  // The callback runs before the supervisor sees the chain so editor windows close before their
  // plug-ins are rebuilt; it runs even when the supervisor is gone.
  if (needsRebuild(chain) && onWillRebuildPlugins) onWillRebuildPlugins();
  if (auto s = supervisor()) s->updateChain(chain);
}

bool RoutingModel::needsRebuild(const Chain& chain) const {
  const auto& chains = snapshot_.config.chains;
  // Chains match by id, first match; an id not in the stored configuration counts as a rebuild.
  const auto stored = std::find_if(chains.begin(), chains.end(), [&](const Chain& c) { return c.id == chain.id; });
  if (stored == chains.end()) return true;
  return !sameRunningShape(*stored, chain);
}

std::uint64_t RoutingModel::warningCount() const {
  std::uint64_t count = 0;
  // Sums dropouts and overloads of every device state in the snapshot, running or not.
  for (const auto& [key, state] : snapshot_.devices) count += state.dropouts + state.overloads;
  return count;
}

QString RoutingModel::engineLabel() const {
  const auto& frames = snapshot_.config.bufferFrames;
  // Example: bufferFrames unset and no warnings give "auto"; 128 frames with one overload give
  // "128 · 1".
  QString label = frames ? QString::number(*frames) : QStringLiteral("auto");
  if (const auto warnings = warningCount(); warnings >= 1) label += QStringLiteral(" · %1").arg(warnings);
  return label;
}

Chain RoutingModel::newChain(bool isPad) const {
  const auto& chains = snapshot_.config.chains;
  // The last configured chain is the template; with no chains the new chain has no device and no
  // outputs.
  const Chain* templ = chains.empty() ? nullptr : &chains.back();
  Chain chain;
  chain.id = newUUIDString();
  // The number is the chain count plus one: with two chains the name is "Chain 3" or "Pad 3", even
  // if such a name already exists.
  chain.name = (isPad ? "Pad " : "Chain ") + std::to_string(chains.size() + 1);
  chain.enabled = true;
  chain.deviceUID = templ ? templ->deviceUID : "";
  chain.deviceName = templ ? templ->deviceName : "";
  // The input device is cleared so the new chain is never split, whatever the template was.
  chain.inputDeviceUID.clear();
  chain.inputDeviceName.clear();
  chain.source = isPad ? ChainSource::midi() : ChainSource::audioInputs();
  chain.plugin.reset();
  chain.outputChannels = firstFreeOutputs(templ, chain);
  chain.pluginParameters.clear();
  chain.gainDb = 0;
  return chain;
}

std::vector<ChannelNumber> RoutingModel::firstFreeOutputs(const Chain* templ, const Chain& added) const {
  // Empty when there is no template, the template's device is not running or has no outputs, or
  // the new chain's output count is unknown; otherwise one channel.
  if (!templ) return {};
  const auto running = snapshot_.devices.find(templ->deviceKey());
  if (running == snapshot_.devices.end() || running->second.outputChannels < 1) return {};
  // The new chain has no input device, so a split template's pair is not its engine:
  // the free output is counted on the output device itself, with its own outputs, over
  // every chain that sends to it, alone or in a pair.
  const auto count = outputCountOf(added);
  if (!count) return {};
  return {ChannelNumber(snapshot_.config.firstFreeOutputOfDevice(added.outputDeviceKey(), *count))};
}

std::optional<int> RoutingModel::outputCountOf(const Chain& chain) const {
  // A chain with a device UID matches by UID; one without matches by device name. The first listed
  // device wins.
  const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceInfo& d) {
    return chain.deviceUID.empty() ? d.name == chain.deviceName : d.uid == chain.deviceUID;
  });
  if (device != devices_.end()) return device->outputChannels;
  // Not listed (yet: the list is a second old at most): the device's own engine knows.
  const auto own = snapshot_.devices.find(chain.outputDeviceKey());
  // The running state counts only with at least one output; zero or negative falls through to
  // none.
  if (own != snapshot_.devices.end() && own->second.outputChannels >= 1) return own->second.outputChannels;
  return std::nullopt;
}

void RoutingModel::addChain(bool isPad) {
  Chain chain = newChain(isPad);
  // A new chain always brings new plug-in instances, matching needsRebuild's answer for an unknown
  // id, so the editors close unconditionally.
  if (onWillRebuildPlugins) onWillRebuildPlugins();
  if (auto s = supervisor()) s->addChain(std::move(chain));
}

std::vector<PlainMenu::Item> RoutingModel::presetMenuItems(const std::string& plugin, QWidget* window) {
  QPointer<RoutingModel> self(this);
  PresetMenu::Context context;
  context.plugin = plugin;
  context.surface = supervisor();
  context.window = window;
  // Ticks the model after a sound change so the window shows it without waiting for the timer; the
  // QPointer keeps a menu outliving the model harmless.
  context.onChange = [self] {
    if (self) self->tick();
  };
  context.alerts = alerts_;
  return PresetMenu::items(context);
}

void RoutingModel::showPresets(const std::string& plugin, QWidget* window) {
  // The items are built before focus is cleared, then the menu is shown and kept by the model.
  auto items = presetMenuItems(plugin, window);
  endEditing();
  popUpMenu(items);
}

void RoutingModel::openEditor(const Chain& chain) {
  if (onOpenEditor) onOpenEditor(chain);
}

void RoutingModel::endEditing() {
  // Prefers the active window's focus widget and falls back to the application's; clearing focus
  // makes a field that is being edited let go.
  QWidget* focused = QApplication::activeWindow() ? QApplication::activeWindow()->focusWidget() : nullptr;
  if (!focused) focused = QApplication::focusWidget();
  if (focused) focused->clearFocus();
}

void RoutingModel::popUpMenu(const std::vector<PlainMenu::Item>& items) {
  // Replacing the kept menu hands the previous one on, so at most one model menu is held at a
  // time.
  QMenu& menu = menu_.replace(PlainMenu::build(items));
  if (popUp_)
    popUp_(menu);
  else
    menu.popup(QCursor::pos());
}

// ---- row look-ups ----

std::optional<RoutingModel::DeviceState> RoutingModel::deviceState(const Chain& chain) const {
  // Looks up the chain's device key in the snapshot and returns a copy; none when that device is
  // not in it.
  const auto it = snapshot_.devices.find(chain.deviceKey());
  if (it == snapshot_.devices.end()) return std::nullopt;
  return it->second;
}

int RoutingModel::inputChannelCount(const Chain& chain) const {
  // A split chain reads its input device from the input-device list by UID, 0 when not listed;
  // every other chain uses its device's running state, 0 when not running.
  if (!chain.source.isMIDI() && !chain.inputDeviceUID.empty() && chain.inputDeviceUID != chain.deviceUID) {
    for (const auto& device : inputDevices_)
      if (device.uid == chain.inputDeviceUID) return device.inputChannels;
    return 0;
  }
  const auto state = deviceState(chain);
  return state ? state->inputChannels : 0;
}

std::optional<VocalRange> RoutingModel::vocalRange(const Chain& chain) const {
  const auto it = chain.pluginParameters.find("Range");
  // A missing or non-finite parameter gives no range.
  if (it == chain.pluginParameters.end() || !std::isfinite(it->second)) return std::nullopt;
  const double rounded = std::round(double(it->second));  // half away from zero
  // The bounds keep the conversion to int in range. Example: 2.5 rounds to 3 and -2.5 to -3 before
  // fromRawValue.
  if (rounded < -1e6 || rounded > 1e6) return std::nullopt;
  return VocalRange::fromRawValue(int(rounded));
}

}  // namespace vorlane::ui
