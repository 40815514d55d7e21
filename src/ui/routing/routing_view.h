#pragma once

// The routing window's content: a header with the overall health (and a warning while
// config.json could not be read or written), the performance readout (hidden while a
// warning shows), the engine button and the key button, then a scrolling list with one chain
// row per configured chain (or the empty state) and the "Add chain" menu. It follows the
// routing model: every published change updates it in place, and rows are kept by
// chain id and position so that a field being edited keeps its caret and text.

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "supervisor/supervisor_health.h"
#include "ui/common/elided_label.h"
#include "ui/common/palette.h"
#include "ui/common/plain_menu.h"
#include "ui/routing/health_line.h"

class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorlane::ui {

class ChainRow;
class PerfStore;
class RoutingModel;

// The header's performance line; it follows only that line.
class PerfReadout final : public QLabel {
  Q_OBJECT
 public:
  explicit PerfReadout(PerfStore& store, QWidget* parent = nullptr);
};

class RoutingView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kDotSize = 9;

  explicit RoutingView(RoutingModel& model, QWidget* parent = nullptr);
  ~RoutingView() override;

  // searching → idle, running → ok, failed → alert.
  static StatusLevel statusLevel(const SupervisorHealth& health);
  // The key menu's roots, in menu order.
  static const QStringList& keyRoots();

  std::vector<PlainMenu::Item> keyMenuItems();
  void showKeyMenu();
  // Pops the "Add chain" menu up under its button; it does not wait for the choice.
  void showAddChainMenu();

  // Brings everything shown up to the model's published state.
  void refreshFromModel();

  RoutingModel& model() const { return model_; }
  StatusDot* statusDot() const { return dot_; }
  ElidedLabel* healthLabel() const { return healthLine_->health(); }
  // While config.json could not be read or written: what is wrong, after the health text.
  ElidedLabel* configWarning() const { return healthLine_->warning(); }
  PerfReadout* readout() const { return readout_; }
  QToolButton* bufferButton() const { return buffer_; }
  QToolButton* keyButton() const { return key_; }
  QWidget* emptyState() const { return empty_; }
  QToolButton* addChainButton() const { return addChain_; }
  // The "Add chain" menu last popped up, until the view hides; none otherwise.
  QMenu* addChainMenu() const { return addChainMenu_.get(); }
  QScrollArea* scrollArea() const { return scroll_; }
  // The chain rows, in configuration order.
  const std::vector<ChainRow*>& rows() const { return rows_; }

 protected:
  // A click on the background ends text editing.
  void mousePressEvent(QMouseEvent* event) override;
  // A window that closes or hides takes the "Add chain" menu down with it.
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeList();
  void updateHeader();
  void updateRows();

  RoutingModel& model_;
  StatusDot* dot_ = nullptr;
  HealthLine* healthLine_ = nullptr;
  PerfReadout* readout_ = nullptr;
  QToolButton* buffer_ = nullptr;
  QToolButton* key_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QToolButton* addChain_ = nullptr;
  PlainMenu::Kept addChainMenu_;
  QString bufferSymbol_;
  // Rows by chain id and the how-many-th chain of that id it is.
  std::map<std::pair<std::string, int>, ChainRow*> rowsByKey_;
  std::vector<ChainRow*> rows_;
};

}  // namespace vorlane::ui
