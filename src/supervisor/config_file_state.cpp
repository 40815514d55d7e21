#include "supervisor/config_file_state.h"

#include "platform/log.h"

namespace vorlane {

ConfigFileState::ConfigFileState(const Config& config, const LoadedConfig& loaded, Schedule schedule)
    : config_(config), schedule_(std::move(schedule)), record_(loaded.record), loadFault_(loaded.fault) {}

ConfigFileState::~ConfigFileState() {
  if (retry_) retry_->cancel();
  if (!pending_) return;
  pending_->cancel();
  config_.save(record_);
}

std::optional<std::string> ConfigFileState::saveFailure() const {
  if (!failure_) return std::nullopt;
  return failure_->reason;
}

void ConfigFileState::save(Config::EmptyChains empty) {
  if (pending_) pending_->cancel();
  pending_.reset();
  write(empty, false);
}

void ConfigFileState::saveSoon() {
  if (pending_) return;
  pending_ = schedule_(kDelay, [this] { flush(); });
}

void ConfigFileState::flush() {
  if (pending_) save();
}

void ConfigFileState::write(Config::EmptyChains empty, bool retry) {
  const std::size_t copiesBefore = record_.keptCopies.size();
  const Config::SaveResult result =
      config_.save(record_, empty, retry ? Config::FailureLog::quiet : Config::FailureLog::logged);
  if (result) {
    const bool wasShown = failure_ || loadFault_;
    if (failure_) Log::config().notice("config saved after an earlier failure");
    stopRetrying();
    failure_.reset();
    // The file now holds what the agent wrote: its earlier fault is gone too.
    loadFault_.reset();
    if (wasShown || record_.keptCopies.size() != copiesBefore) changed();
    return;
  }
  // A retry that meets the same reason again has said it already.
  if (retry && failure_ && failure_->reason != result.failure)
    Log::config().error("config save failed: %{public}s", result.failure);
  failure_ = Failure{result.failure, result.ofWriting(), empty, ConfigFileRecord::onDisk().digest};
  if (result.ofWriting())
    scheduleRetry();
  else
    stopRetrying();
  changed();
}

void ConfigFileState::retry() {
  if (!failure_ || !failure_->retried) return;
  const ConfigFileRecord::OnDisk now = ConfigFileRecord::onDisk();
  // A file that cannot be read now is refused by the write itself, with its reason.
  // It writes while the file is missing, holds what the agent knows, or holds what it
  // held when the write failed (bytes that still wait for their copy).
  if (now.digest && now.digest != record_.known && now.digest != failure_->fileThen) {
    // The user mended the file meanwhile: "Reload Config" takes it, and the next edit
    // keeps it in a copy first.
    stopRetrying();
    failure_->reason = kChangedByHand;
    failure_->retried = false;
    failure_->fileThen = now.digest;
    Log::config().notice("config.json not written again: %{public}s", std::string(kChangedByHand));
    changed();
    return;
  }
  write(failure_->empty, true);
}

void ConfigFileState::scheduleRetry() {
  if (retry_) return;
  retry_ = schedule_(kRetryInterval, [this] {
    retry_.reset();
    retry();
  });
}

void ConfigFileState::stopRetrying() {
  if (retry_) retry_->cancel();
  retry_.reset();
}

std::optional<Config> ConfigFileState::reload() {
  // An edit waiting for its save goes to the file first, so the file read is the
  // newest and no late write lands on it afterwards.
  flush();
  LoadedConfig loaded = Config::loadWithFault(Config::WhenBroken::keepRunning);
  record_.known = loaded.record.known;
  record_.keptCopies.insert(record_.keptCopies.end(), loaded.record.keptCopies.begin(), loaded.record.keptCopies.end());
  if (loaded.fault) {
    // A typo must not stop the show: the running chains go on as they are, nothing
    // is written, and the windows show what is wrong with the file at once.
    loadFault_ = std::move(loaded.fault);
    if (failure_) {
      // Why the edits are not saved, as it stands now.
      const ConfigFileRecord::OnDisk now = ConfigFileRecord::onDisk();
      if (retrying()) {
        retry();
      } else if (!now.readable && loadFault_->unreadable) {
        failure_->reason = "it could not be read: " + loadFault_->reason;
      } else if (now.digest != failure_->fileThen) {
        failure_->reason = kChangedByHand;
      }
      if (failure_) failure_->fileThen = now.digest;
    }
    changed();
    return std::nullopt;
  }
  // The file's configuration replaces the running one, edits that were not saved too.
  if (failure_) Log::config().notice("Reload Config replaced changes that were not saved");
  stopRetrying();
  failure_.reset();
  loadFault_.reset();
  return std::move(loaded.config);
}

void ConfigFileState::quit() {
  flush();
  if (retrying()) retry();
  stopRetrying();
  if (failure_) Log::config().error("quitting with changes not saved to config.json: %{public}s", failure_->reason);
}

void ConfigFileState::changed() {
  if (onChange_) onChange_();
}

}  // namespace vorlane
