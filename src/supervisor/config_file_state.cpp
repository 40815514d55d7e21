#include "supervisor/config_file_state.h"

#include "platform/log.h"

namespace vorlane {

ConfigFileState::ConfigFileState(const Config& config, const LoadedConfig& loaded, Schedule schedule)
    : config_(config), schedule_(std::move(schedule)), record_(loaded.record), loadFault_(loaded.fault) {
  lookForCopies();
  // The load's own write was refused (a read-only file, say): the file stays as it
  // is and the run starts with the refusal, tried again once the checks begin.
  if (!loaded.ownWrite) failure_ = failureOf(loaded.ownWrite, Config::EmptyChains::refuse);
}

ConfigFileState::Failure ConfigFileState::failureOf(const Config::SaveResult& result, Config::EmptyChains empty) {
  return Failure{result.failure, result.mayPass(), result.kind, empty, ConfigFileRecord::onDisk().digest};
}

ConfigFileState::~ConfigFileState() {
  stopChecks();
  if (!pending_) return;
  pending_->cancel();
  config_.save(record_);
}

void ConfigFileState::start() { scheduleCheck(); }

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
  const Config::SaveResult result =
      config_.save(record_, empty, retry ? Config::FailureLog::quiet : Config::FailureLog::logged);
  const bool copiesChanged = lookForCopies();
  if (result) {
    const bool wasShown = failure_ || loadFault_;
    if (failure_) Log::config().notice("config saved after an earlier failure");
    failure_.reset();
    // The file now holds what the agent wrote: its earlier fault is gone too.
    loadFault_.reset();
    scheduleCheck();
    if (wasShown || copiesChanged) changed();
    return;
  }
  // A retry that meets the same reason again has said it already.
  if (retry && failure_ && failure_->reason != result.failure)
    Log::config().error("config save failed: %{public}s", result.failure);
  failed(result, empty);
}

void ConfigFileState::failed(const Config::SaveResult& result, Config::EmptyChains empty) {
  failure_ = failureOf(result, empty);
  scheduleCheck();
  changed();
}

void ConfigFileState::retry() {
  if (!retrying()) return;
  const ConfigFileRecord::OnDisk now = ConfigFileRecord::onDisk();
  // A file that cannot be read now is refused by the write itself, with its reason.
  // It writes while the file is missing, holds what the agent knows, or holds what it
  // held when the write failed (bytes that still wait for their copy, a file still
  // read-only).
  if (now.digest && now.digest != record_.known && now.digest != failure_->fileThen) {
    // Bytes the agent never loaded: the user mended the file, or made one it could not
    // read readable again. "Reload Config" takes it, and the next edit keeps it in a
    // copy first.
    const char* why = failure_->kind == Config::SaveResult::Failure::unreadable ? kReadableAgain : kChangedByHand;
    failure_->reason = why;
    failure_->retried = false;
    failure_->fileThen = now.digest;
    Log::config().notice("config.json not written again: %{public}s", std::string(why));
    changed();
    return;
  }
  write(failure_->empty, true);
}

void ConfigFileState::check() {
  check_.reset();
  if (retrying()) retry();
  const bool faultChanged = lookAtUnreadableFile();
  if (lookForCopies() || faultChanged) changed();
  // The user deleted copies of the run: the save refused for too many of them is tried
  // again as any failure that passed.
  if (failure_ && failure_->kind == Config::SaveResult::Failure::tooManyCopies &&
      copiesOnDisk_.size() < ConfigFileRecord::kMaxCopies) {
    failure_->retried = true;
    retry();
  }
  scheduleCheck();
}

void ConfigFileState::scheduleCheck() {
  const bool unreadableAtLoad = loadFault_ && loadFault_->unreadable;
  if (check_ || (!retrying() && record_.keptCopies.empty() && !unreadableAtLoad)) return;
  check_ = schedule_(kRetryInterval, [this] { check(); });
}

void ConfigFileState::stopChecks() {
  if (check_) check_->cancel();
  check_.reset();
}

bool ConfigFileState::lookForCopies() {
  std::vector<std::string> onDisk = Config::keptCopiesOnDisk(record_.keptCopies);
  if (onDisk == copiesOnDisk_) return false;
  copiesOnDisk_ = std::move(onDisk);
  return true;
}

bool ConfigFileState::lookAtUnreadableFile() {
  if (!loadFault_ || !loadFault_->unreadable) return false;
  // The running configuration is still not the file's: only the reason may have gone.
  const ConfigFileRecord::OnDisk now = ConfigFileRecord::onDisk();
  std::string why = !now.readable ? now.unreadableReason : now.digest ? kLoadReadableAgain : kLoadGone;
  if (why == loadFault_->reason) return false;
  loadFault_->reason = std::move(why);
  return true;
}

std::optional<Config> ConfigFileState::reload() {
  // An edit waiting for its save goes to the file first, so the file read is the
  // newest and no late write lands on it afterwards.
  flush();
  LoadedConfig loaded = Config::loadWithFault(Config::WhenBroken::keepRunning);
  record_.known = loaded.record.known;
  record_.keptCopies.insert(record_.keptCopies.end(), loaded.record.keptCopies.begin(), loaded.record.keptCopies.end());
  lookForCopies();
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
        // Tried again until it can be read.
        failure_->reason = "it could not be read: " + loadFault_->reason;
        failure_->kind = Config::SaveResult::Failure::unreadable;
        failure_->retried = true;
      } else if (now.digest != failure_->fileThen) {
        failure_->reason = kChangedByHand;
      }
      if (failure_) failure_->fileThen = now.digest;
    }
    scheduleCheck();
    changed();
    return std::nullopt;
  }
  // The file's configuration replaces the running one, edits that were not saved too.
  if (failure_) Log::config().notice("Reload Config replaced changes that were not saved");
  failure_.reset();
  loadFault_.reset();
  // The load's own write (the earlier form converted) refused: shown and tried again.
  if (!loaded.ownWrite) failed(loaded.ownWrite, Config::EmptyChains::refuse);
  return std::move(loaded.config);
}

void ConfigFileState::quit() {
  flush();
  if (retrying()) retry();
  stopChecks();
  if (!failure_) return;
  failure_->retried = false;
  Log::config().error("quitting with changes not saved to config.json: %{public}s", failure_->reason);
}

void ConfigFileState::changed() {
  if (onChange_) onChange_();
}

}  // namespace vorlane
