#include "supervisor/deferred_save.h"

namespace vorlane {

DeferredSave::DeferredSave(const Config& config, Schedule schedule, std::shared_ptr<platform::DispatchQueue> mainQueue)
    : config_(config), schedule_(std::move(schedule)), mainQueue_(std::move(mainQueue)) {}

DeferredSave::~DeferredSave() {
  if (!pending_) return;
  pending_->cancel();
  if (config_.save() && onWritten_) onWritten_();
}

void DeferredSave::save(Config::EmptyChains empty) {
  if (pending_) pending_->cancel();
  pending_.reset();
  if (config_.save(empty)) {
    if (onWritten_) onWritten_();
    return;
  }
  onRefused_.post(*mainQueue_);
}

void DeferredSave::saveSoon() {
  if (pending_) return;
  pending_ = schedule_(kDelay, [this] { flush(); });
}

void DeferredSave::flush() {
  if (pending_) save();
}

}  // namespace vorlane
