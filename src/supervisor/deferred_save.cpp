/*
 * Writes config.json either at once or after kDelay: saveSoon arms one timer whose flush calls
 * save, and save cancels any armed timer first, so each write also clears what was due.
 */
#include "supervisor/deferred_save.h"

namespace vorlane {

DeferredSave::DeferredSave(const Config& config, Schedule schedule) : config_(config), schedule_(std::move(schedule)) {}

DeferredSave::~DeferredSave() {
  if (!pending_) return;
  pending_->cancel();
  if (config_.save() && onWritten_) onWritten_();
}

void DeferredSave::save(Config::EmptyChains empty) {
  if (pending_) pending_->cancel();
  pending_.reset();
  const Config::SaveResult result = config_.save(empty);
  if (result) {
    if (onWritten_) onWritten_();
  } else if (onRefused_) {
    onRefused_(result.failure);
  }
}

void DeferredSave::saveSoon() {
  // A timer already armed covers this edit too, since that write reads the configuration as it
  // then stands.
  if (pending_) return;
  pending_ = schedule_(kDelay, [this] { flush(); });
}

void DeferredSave::flush() {
  if (pending_) save();
}

}  // namespace vorlane
