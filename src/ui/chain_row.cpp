/*
 * Keeps the chain a row shows and counts each render; setChain counts and repaints only when the
 * chain differs, so equal updates leave the row untouched.
 */
#include "ui/chain_row.h"

#include "ui/meter_store.h"
#include "ui/routing_model.h"

namespace vorlane::ui {

ChainRow::ChainRow(RoutingModel& model, MeterStore& meters, const Chain& chain, QWidget* parent)
    : QWidget(parent), model_(model), meters_(meters), chain_(chain) {
  ++rowRenderCount;
}

void ChainRow::setChain(const Chain& chain) {
  if (chain == chain_) return;
  chain_ = chain;
  ++rowRenderCount;
  update();
}

}  // namespace vorlane::ui
