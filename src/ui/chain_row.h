#pragma once

#include <QWidget>

#include "model/chain.h"

namespace vorlane::ui {

class MeterStore;
class RoutingModel;

// One configured chain in the routing window. Rows are kept by chain id and position
// and updated in place, so a name field being typed into keeps its caret and text.
class ChainRow : public QWidget {
  Q_OBJECT
 public:
  ChainRow(RoutingModel& model, MeterStore& meters, const Chain& chain, QWidget* parent = nullptr);

  // Shows `chain`, keeping the controls (and any edit under way) in place.
  void setChain(const Chain& chain);
  const Chain& chain() const { return chain_; }

 private:
  RoutingModel& model_;
  MeterStore& meters_;
  Chain chain_;
};

}  // namespace vorlane::ui
