#pragma once

// The model behind the routing window, on the main thread: it polls the supervisor's
// publication every 50 ms while the window is open, feeds the meter store, keeps the
// slower lists (MIDI sources, devices, plug-ins, key- and range-capable chains) fresh
// once a second and on MIDI setup changes, measures its own cost for the performance
// readout, and carries the window's actions that belong to no single control.
//
// Observable: each published field has a change signal, and `changed` follows any of
// them. A field is set, and its signal sent, only when the new value differs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/chain.h"
#include "model/keys/vocal_range.h"
#include "platform/au/component_registry.h"
#include "platform/dispatch.h"
#include "supervisor/device_supervisor.h"
#include "ui/common/plain_menu.h"
#include "ui/routing/meter_store.h"

class QMenu;
class QWidget;

namespace vorlane::ui {

class AlertPresenter;

// Chain-row bodies built and meter or note-trail drawings since the performance line
// last read them; main thread only. The rows and meters count, the model reads and
// resets them once a second.
inline std::int64_t rowRenderCount = 0;
inline std::int64_t meterDrawCount = 0;

// The name on a chain's input-device button: a split chain's input device, else its
// device name, else "—".
std::string sourceDeviceName(const Chain& chain);

// The performance readout's one line, observable on its own so that only the readout
// redraws once a second.
class PerfStore final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const QString& text() const { return text_; }
  void setText(const QString& text);

 signals:
  void textChanged();

 private:
  QString text_;
};

class RoutingModel final : public QObject {
  Q_OBJECT
 public:
  using Snapshot = SupervisorSnapshot;
  using DeviceState = SupervisorDeviceState;

  static constexpr platform::Duration kRefreshInterval = std::chrono::milliseconds(50);
  static constexpr int kSlowRefreshEvery = 20;
  static constexpr float kDecay = 2;

  // What the model reaches besides the supervisor. Left as they are, the desktop's.
  struct Environment {
    // The main queue: its clock times the refresh and the readout, its timer drives them.
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    const platform::au::ComponentRegistry* registry = &platform::au::ComponentRegistry::system();
    AlertPresenter* alerts = nullptr;  // the sound menu's questions; none: Qt dialogs (process-long)
    // Shows a menu at the mouse. None: `QMenu::popup` at the cursor.
    std::function<void(QMenu&)> popUp;
  };

  explicit RoutingModel(std::shared_ptr<DeviceSupervisor> supervisor, QObject* parent = nullptr);
  RoutingModel(std::shared_ptr<DeviceSupervisor> supervisor, Environment environment, QObject* parent = nullptr);
  ~RoutingModel() override;

  // ---- published ----
  const Snapshot& snapshot() const { return snapshot_; }
  const std::vector<MidiInputRouter::Source>& midiSources() const { return midiSources_; }
  const std::vector<DeviceInfo>& devices() const { return devices_; }             // with outputs
  const std::vector<DeviceInfo>& inputDevices() const { return inputDevices_; }   // with inputs
  const std::vector<std::string>& plugins() const { return plugins_; }            // catalogue order
  const std::set<std::string>& rangeCapable() const { return rangeCapable_; }     // chain ids
  const std::set<std::string>& keyCapable() const { return keyCapable_; }         // chain ids
  const std::string& pendingKey() const { return pendingKey_; }                  // last chosen in the key menu
  const std::string& engineKey() const { return engineKey_; }                    // what the plug-ins show
  void setPendingKey(const std::string& key);
  // Publishes a snapshot when it differs from the current one (what `refresh` does with
  // the supervisor's).
  void setSnapshot(Snapshot snapshot);

  // ---- not published ----
  MeterStore& meters() { return meters_; }
  const MeterStore& meters() const { return meters_; }
  PerfStore& perfStore() { return perfStore_; }
  // Opens a chain's plug-in editor window; set by whoever makes the pane.
  std::function<void(const Chain&)> onOpenEditor;
  // Closes the plug-in editor windows before plug-ins are rebuilt.
  std::function<void()> onWillRebuildPlugins;
  // The supervisor while it exists; the rows' configuration edits go to it.
  std::shared_ptr<DeviceSupervisor> supervisor() const { return supervisor_.lock(); }
  platform::Clock& clock() const { return mainQueue_->clock(); }
  const std::shared_ptr<platform::DispatchQueue>& mainQueue() const { return mainQueue_; }

  // ---- lifecycle ----
  // Installs the supervisor's callbacks and the 50 ms timer, then a slow refresh and a
  // tick. Nothing when already started.
  void start();
  // Clears the MIDI-sources callback and drops the timer. The health callback stays,
  // and does nothing once this model is gone.
  void stop();
  bool isStarted() const { return timer_ != nullptr; }

  // One refresh plus the readout's bookkeeping.
  void tick();
  // Copies the publication, updates the meter store and the engine key, counts down to
  // the slow refresh.
  void refresh();
  void refreshSlow();
  int slowCountdown() const { return slowCountdown_; }
  double snapshotMs() const { return snapshotMs_; }
  double drainMs() const { return drainMs_; }

  // ---- actions ----
  // Hands an edited chain to the supervisor, closing the editors first when the edit
  // rebuilds plug-ins. Dropped without a supervisor.
  void apply(const Chain& chain);
  bool needsRebuild(const Chain& chain) const;
  // Dropouts and overloads over every device state of the snapshot.
  std::uint64_t warningCount() const;
  // "128", "auto", "256 · 3".
  QString engineLabel() const;
  // The engine menu (engine_menu.cpp): buffer size, meter smoothness, the running
  // devices; popped up at the mouse, only while the supervisor exists.
  std::vector<PlainMenu::Item> engineMenuItems();
  void showEngineMenu();
  // The chain `addChain` hands over: "Chain n" or "Pad n" on the last chain's device.
  Chain newChain(bool isPad) const;
  void addChain(bool isPad);
  // The sound menu of `plugin`, whose dialogs run on `window`, the window that asked
  // (none: application-modal).
  std::vector<PlainMenu::Item> presetMenuItems(const std::string& plugin, QWidget* window);
  void showPresets(const std::string& plugin, QWidget* window);
  // Runs `onOpenEditor` for the chain, when set.
  void openEditor(const Chain& chain);

  // Ends text editing in the active window (its focused field lets go).
  static void endEditing();
  // Builds `items` and pops the menu up at the mouse; the model keeps the menu until
  // the next one, which hands it to the event loop to delete.
  void popUpMenu(const std::vector<PlainMenu::Item>& items);
  QMenu* lastMenu() const { return menu_.get(); }

  // ---- row look-ups ----
  std::optional<DeviceState> deviceState(const Chain& chain) const;
  // Input channels the chain's source pickers offer.
  int inputChannelCount(const Chain& chain) const;
  // The range in the chain's "Range" parameter (rounded half away from zero).
  std::optional<VocalRange> vocalRange(const Chain& chain) const;
  static std::string sourceDeviceName(const Chain& chain) { return ui::sourceDeviceName(chain); }

 signals:
  void snapshotChanged();
  void midiSourcesChanged();
  void devicesChanged();
  void inputDevicesChanged();
  void pluginsChanged();
  void rangeCapableChanged();
  void keyCapableChanged();
  void pendingKeyChanged();
  void engineKeyChanged();
  // After any published field changed.
  void changed();

 private:
  template <typename T>
  void publish(T& field, T value, void (RoutingModel::*signal)());
  // The added chain's output, while the template's device key runs: the first one of
  // its output device that no chain sending there uses; none when that device's
  // output count is not known.
  std::vector<ChannelNumber> firstFreeOutputs(const Chain* templ, const Chain& added) const;
  // The outputs of the chain's output device: from the supervisor's output devices,
  // else from that device's own running state.
  std::optional<int> outputCountOf(const Chain& chain) const;

  std::weak_ptr<DeviceSupervisor> supervisor_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const platform::au::ComponentRegistry* registry_;
  AlertPresenter* alerts_;
  std::function<void(QMenu&)> popUp_;

  Snapshot snapshot_;
  std::vector<MidiInputRouter::Source> midiSources_;
  MeterStore meters_;
  std::vector<DeviceInfo> devices_;
  std::vector<DeviceInfo> inputDevices_;
  std::vector<std::string> plugins_;
  std::set<std::string> rangeCapable_;
  std::set<std::string> keyCapable_;
  std::string pendingKey_ = "C";
  std::string engineKey_ = "—";

  std::shared_ptr<platform::Cancellable> timer_;
  int slowCountdown_ = 0;
  PerfStore perfStore_;
  int frames_ = 0;
  double snapshotMs_ = 0;
  double drainMs_ = 0;
  double busySeconds_ = 0;
  double windowStart_ = 0;
  PlainMenu::Kept menu_;
};

}  // namespace vorlane::ui
