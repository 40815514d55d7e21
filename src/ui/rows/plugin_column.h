#pragma once

// The "PLUGIN" column of a chain row: the plug-in button (the editor when loaded, else
// the plug-in menu) with its chooser, the sound button, the vocal Range menu and the
// patch state. A plug-in or sound name longer than the column is cut with "…", the
// chooser and the sound button's chevron kept in view.

#include <QWidget>

class QLabel;

namespace vorlane::ui {

class ChainRow;
class ElidedLabel;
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
  ElidedLabel* pluginLabel() const { return pluginLabel_; }
  rowkit::RowButton* chooserButton() const { return chooser_; }
  rowkit::RowButton* soundButton() const { return soundButton_; }
  ElidedLabel* soundLabel() const { return soundLabel_; }
  rowkit::RowButton* rangeButton() const { return rangeButton_; }
  QLabel* rangeLabel() const { return rangeLabel_; }
  QLabel* patchState() const { return patchState_; }

 private:
  ChainRow& row_;
  rowkit::RowButton* pluginButton_;
  QLabel* pluginSymbol_;
  ElidedLabel* pluginLabel_;
  rowkit::RowButton* chooser_;
  rowkit::RowButton* soundButton_;
  ElidedLabel* soundLabel_;
  rowkit::RowButton* rangeButton_;
  QLabel* rangeLabel_;
  QLabel* patchState_;
};

}  // namespace vorlane::ui
