#pragma once

// The "PLUGIN" column of a chain row: the plug-in button (the editor when loaded, else
// the plug-in menu) with its chooser, the sound button, the vocal Range menu and the
// patch state.

#include <QWidget>

class QLabel;

namespace vorlane::ui {

class ChainRow;
namespace rowkit {
class RowButton;
}

class PluginColumn final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 262;
  explicit PluginColumn(ChainRow& row, QWidget* parent = nullptr);
  void refresh();

  rowkit::RowButton* pluginButton() const { return pluginButton_; }
  QLabel* pluginSymbol() const { return pluginSymbol_; }
  QLabel* pluginLabel() const { return pluginLabel_; }
  rowkit::RowButton* chooserButton() const { return chooser_; }
  rowkit::RowButton* soundButton() const { return soundButton_; }
  QLabel* soundLabel() const { return soundLabel_; }
  rowkit::RowButton* rangeButton() const { return rangeButton_; }
  QLabel* rangeLabel() const { return rangeLabel_; }
  QLabel* patchState() const { return patchState_; }

 private:
  ChainRow& row_;
  rowkit::RowButton* pluginButton_;
  QLabel* pluginSymbol_;
  QLabel* pluginLabel_;
  rowkit::RowButton* chooser_;
  rowkit::RowButton* soundButton_;
  QLabel* soundLabel_;
  rowkit::RowButton* rangeButton_;
  QLabel* rangeLabel_;
  QLabel* patchState_;
};

}  // namespace vorlane::ui
