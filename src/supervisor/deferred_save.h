#pragma once

// The supervisor's writes of config.json. Most edits are written at once; edits that
// come in bursts (typing a name, dragging a gain) are written at most a short delay
// after the first of them, once, with the configuration as it then stands. A write
// that is refused or fails is reported, since the edit then holds in memory only.
// Everything here runs on the supervisor's queue.

#include <functional>
#include <memory>
#include <string>

#include "model/config.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

class DeferredSave {
 public:
  // Runs the work on the supervisor's queue after the delay, unless cancelled or the
  // supervisor is gone by then.
  using Schedule =
      std::function<std::shared_ptr<platform::Cancellable>(platform::Duration, std::function<void()>)>;

  static constexpr platform::Duration kDelay = std::chrono::milliseconds(500);

  DeferredSave(const Config& config, Schedule schedule);
  // A write still due is made now rather than lost.
  ~DeferredSave();
  DeferredSave(const DeferredSave&) = delete;
  DeferredSave& operator=(const DeferredSave&) = delete;

  // Run on the supervisor's queue, at once, after each write that was refused or
  // failed, with why in a few words.
  void setOnRefused(std::function<void(const std::string&)> refused) { onRefused_ = std::move(refused); }
  // Run on the supervisor's queue, at once, after each write that was made.
  void setOnWritten(std::function<void()> written) { onWritten_ = std::move(written); }

  // Writes the configuration as it stands, edits waiting for their write included.
  void save(Config::EmptyChains empty = Config::EmptyChains::refuse);
  // Writes it after the delay; a write already due takes this edit along.
  void saveSoon();
  // Makes a write that is due now.
  void flush();
  bool pending() const { return pending_ != nullptr; }

 private:
  const Config& config_;
  Schedule schedule_;
  std::shared_ptr<platform::Cancellable> pending_;
  std::function<void(const std::string&)> onRefused_;
  std::function<void()> onWritten_;
};

}  // namespace vorlane
