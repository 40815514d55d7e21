#pragma once

// The supervisor's config.json: its writes, and what the windows are told about the
// file. Most edits are written at once; edits that come in bursts (typing a name,
// dragging a gain) are written at most a short delay after the first of them, once,
// with the configuration as it then stands. The part remembers what the agent loaded
// and wrote, so a write keeps a copy of bytes it did not know first; it keeps the
// fault of the last load, and why the last write did not happen until one does. A
// check every few seconds tries again a write that may yet pass (a full disk, a
// read-only file or folder, a file that could not be read) while the file still holds
// what it held when the write failed or what the agent knows, a write refused for too
// many copies once the user deleted some, and publishes only the copies kept in the run
// that are still on disk; Quit tries once more. Everything here
// runs on the supervisor's queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

class ConfigFileState {
 public:
  // Runs the work on the supervisor's queue after the delay, unless cancelled or the
  // supervisor is gone by then.
  using Schedule =
      std::function<std::shared_ptr<platform::Cancellable>(platform::Duration, std::function<void()>)>;

  static constexpr platform::Duration kDelay = std::chrono::milliseconds(500);
  // How often a failed write is tried again and the copies kept are looked for.
  static constexpr platform::Duration kRetryInterval = std::chrono::seconds(5);
  static constexpr const char* kChangedByHand = "config.json was changed by hand";
  static constexpr const char* kReadableAgain = "config.json can be read again: Reload Config takes it";
  // Why a config.json that could not be read at the load is still not taken, once it
  // can be read or is gone.
  static constexpr const char* kLoadReadableAgain = "it can be read again: Reload Config takes it";
  static constexpr const char* kLoadGone = "it is gone: the next change writes it";

  // `loaded` is the launch's load: its fault, what it knows of the file and why its own
  // write did not replace the file (the configuration itself is the supervisor's
  // `config`).
  ConfigFileState(const Config& config, const LoadedConfig& loaded, Schedule schedule);
  // A write still due is made now rather than lost.
  ~ConfigFileState();
  ConfigFileState(const ConfigFileState&) = delete;
  ConfigFileState& operator=(const ConfigFileState&) = delete;

  // Run on the supervisor's queue after anything the windows show here changed.
  void setOnChange(std::function<void()> changed) { onChange_ = std::move(changed); }
  // The supervisor's start: the checks begin (a write the load could not make is
  // tried again from here on).
  void start();

  // Writes the configuration as it stands, edits waiting for their write included.
  void save(Config::EmptyChains empty = Config::EmptyChains::refuse);
  // Writes it after the delay; a write already due takes this edit along.
  void saveSoon();
  // Makes a write that is due now.
  void flush();
  bool pending() const { return pending_ != nullptr; }

  // "Reload Config": reads the file again. The configuration to run when the file was
  // taken (edits that were not saved are dropped, and the log says so); none when it
  // could not be, and the running one stays with the file's fault published.
  std::optional<Config> reload();
  // Quit: a write due now, one more try of a write that failed, and an error line when
  // edits still are not saved.
  void quit();

  // ---- what is published ----
  // What was wrong with config.json at the last load, until a load takes it or a
  // write replaces it.
  const std::optional<ConfigFault>& loadFault() const { return loadFault_; }
  // Why the edits since the last write are not in the file, until a write is made.
  std::optional<std::string> saveFailure() const;
  // The copies of config.json kept in this run that were on disk at the last check
  // or write, by file name, oldest first.
  const std::vector<std::string>& keptCopies() const { return copiesOnDisk_; }
  bool retrying() const { return failure_ && failure_->retried; }

 private:
  struct Failure {
    std::string reason;
    bool retried;  // a failure that may pass; a refusal waits for the user
    Config::SaveResult::Failure kind;
    Config::EmptyChains empty;
    // What the file held when the write failed (a digest; none: it was missing): a
    // retry writes only while it holds that still.
    std::optional<std::size_t> fileThen;
  };

  // The failure that `result` says, with what the file holds now.
  static Failure failureOf(const Config::SaveResult& result, Config::EmptyChains empty);
  void write(Config::EmptyChains empty, bool retry);
  void retry();
  void failed(const Config::SaveResult& result, Config::EmptyChains empty);
  void check();
  // Schedules the next check while there is something to check.
  void scheduleCheck();
  // Cancels the check that is due, if any.
  void stopChecks();
  // Looks for the copies of the run on disk; whether what is published changed.
  bool lookForCopies();
  // Works out again why a file that could not be read at the load is not taken; whether
  // what is published changed.
  bool lookAtUnreadableFile();
  void changed();

  const Config& config_;
  Schedule schedule_;
  ConfigFileRecord record_;
  std::optional<ConfigFault> loadFault_;
  std::optional<Failure> failure_;
  std::vector<std::string> copiesOnDisk_;
  std::shared_ptr<platform::Cancellable> pending_;
  std::shared_ptr<platform::Cancellable> check_;
  std::function<void()> onChange_;
};

}  // namespace vorlane
