#pragma once

// One configured chain in the routing window: a card with a header (enable switch,
// name field, remove button), the "SOURCE", "PLUGIN" and "OUTPUT" columns and up to
// four status lines saying why the chain is not doing its job.
//
// The row keeps no state of its own: it shows its chain copy and the model's last
// publication, and is updated in place (`setChain`, on each published change of the
// model), so a name field being typed into keeps its caret and text and controls
// that did not change are left alone. Every edit starts from the chain copy the row
// shows: a control changes one field of that copy and hands the whole chain on, to
// `RoutingModel::apply` or to one of the supervisor's configuration edits.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "model/chain.h"
#include "model/device_info.h"
#include "model/keys/vocal_range.h"
#include "supervisor/published_state.h"
#include "ui/common/plain_menu.h"

class QGraphicsOpacityEffect;
class QLineEdit;
class QVBoxLayout;

namespace vorlane::ui {

class Card;
class MeterStore;
class MeterTicker;
class OutputColumn;
class PluginColumn;
class RoutingModel;
class SourceColumn;
namespace rowkit {
class RowButton;
class ToggleSwitch;
}  // namespace rowkit

class ChainRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kDisabledOpacity = 0.45;

  enum class Side { input, output };

  // One status line: its symbol, text and colour.
  struct StatusLine {
    QString symbol;
    QString text;
    QColor color;
    bool operator==(const StatusLine&) const = default;
  };

  ChainRow(RoutingModel& model, MeterStore& meters, const Chain& chain, QWidget* parent = nullptr);
  ~ChainRow() override;

  // Shows `chain` and the model's publication as it is now, keeping the controls (and
  // any edit under way) in place. The window calls it on every published change.
  void setChain(const Chain& chain);
  const Chain& chain() const { return chain_; }
  RoutingModel& model() const { return model_; }
  MeterTicker& ticker() const { return ticker_; }
  MeterStore& meters() const { return meters_; }
  // The snapshot's status of this chain, if any.
  const std::optional<SupervisorChainStatus>& status() const { return status_; }
  std::optional<SupervisorDeviceState> deviceState() const;
  std::optional<std::string> setupHint() const;
  std::vector<StatusLine> statusLines() const;
  qreal opacity() const;

  // ---- edits ----
  // Hands a copy of the chain, changed by `change`, to the model.
  template <typename Change>
  void edit(Change&& change) {
    Chain copy = chain_;
    change(copy);
    applyEdit(copy);
  }
  void setChainEnabled(bool enabled);
  void setName(const std::string& name);
  // Lets go of any text editing (the name field).
  void endEditing();
  void removeChain();
  void clearInputDevice();
  void pickDevice(Side side, const DeviceInfo& device);
  void setInputChannels(const std::vector<ChannelNumber>& channels);
  void setOutputChannels(const std::vector<ChannelNumber>& channels);
  void setChannels(Side side, const std::vector<ChannelNumber>& channels);
  void setMidiSources(const std::string& name, bool on);
  // The slider's value, stored in steps of 0.5 dB.
  void setGain(double sliderDb);
  void openEditor();
  void clearPlugin();
  void setPlugin(const std::string& name);
  void setRange(VocalRange range);
  void showPresets();

  // ---- menus, built from the model's lists as they are now ----
  std::vector<PlainMenu::Item> inputDeviceMenuItems();
  std::vector<PlainMenu::Item> outputDeviceMenuItems();
  std::vector<PlainMenu::Item> pluginMenuItems();
  std::vector<PlainMenu::Item> rangeMenuItems();
  // The channel menu of the entry at `position` of a side's list, over `count` channels.
  std::vector<PlainMenu::Item> channelMenuItems(Side side, size_t position, int count);
  // Each ends text editing first, then pops its menu up at the mouse. The model keeps
  // the menu open past the row: an item picked once the row is gone does nothing.
  void showInputDeviceMenu();
  void showOutputDeviceMenu();
  void showPluginMenu();
  void showRangeMenu();
  void showChannelMenu(Side side, size_t position, int count);

  // ---- parts, for the window and its tests ----
  rowkit::ToggleSwitch* enableSwitch() const { return enable_; }
  QLineEdit* nameField() const { return name_; }
  rowkit::RowButton* removeButton() const { return remove_; }
  SourceColumn* sourceColumn() const { return source_; }
  PluginColumn* pluginColumn() const { return plugin_; }
  OutputColumn* outputColumn() const { return output_; }
  QWidget* statusBox() const { return statusBox_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyEdit(const Chain& chain);
  void popUp(std::vector<PlainMenu::Item> items);
  // Evaluates the row against the chain copy and the model's publication.
  void refresh();
  void refreshStatusLines();

  RoutingModel& model_;
  MeterStore& meters_;
  MeterTicker& ticker_;
  Chain chain_;
  std::optional<SupervisorChainStatus> status_;

  Card* card_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  rowkit::ToggleSwitch* enable_ = nullptr;
  QLineEdit* name_ = nullptr;
  rowkit::RowButton* remove_ = nullptr;
  SourceColumn* source_ = nullptr;
  PluginColumn* plugin_ = nullptr;
  OutputColumn* output_ = nullptr;
  QWidget* statusBox_ = nullptr;
  QVBoxLayout* statusLayout_ = nullptr;
  std::vector<StatusLine> shownLines_;
};

}  // namespace vorlane::ui
