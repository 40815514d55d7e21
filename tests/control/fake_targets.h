/*
 * Test doubles for the three interfaces the control server drives: a supervisor target, an
 * application lifecycle and a Curves analyser. Calls that record or change state take the object's
 * own mutex, and the accessors return copies, so a test thread can read what was recorded while
 * the server's queue keeps calling in. Counters are atomics outside the lock, so tests read them
 * without locking. Answers come from what the test set beforehand (`publish`, `setState`,
 * `failWith`), not from the calls themselves.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "control/engine_lifecycle.h"
#include "curves/curves_control.h"
#include "supervisor/control_target.h"

namespace vorlane::testing {

// A supervisor as the control server sees it: records what it is asked to do and
// publishes what the test sets. Called from the server's queue.
class FakeTarget : public ControlTarget {
 public:
  void setKey(const std::string& key) override {
    std::lock_guard g(mutex_);
    keys_.push_back(key);
    ++calls;
  }
  void setScale(const std::string& scale) override {
    std::lock_guard g(mutex_);
    scales_.push_back(scale);
    ++calls;
  }
  void setCorrection(bool on) override {
    std::lock_guard g(mutex_);
    corrections_.push_back(on);
    ++calls;
  }
  // A const read still bumps `calls`, which is why the counter is mutable: a refused request must
  // leave it at 0, reads included.
  std::vector<VocalChainState> vocals() const override {
    std::lock_guard g(mutex_);
    ++calls;
    return vocals_;
  }
  std::vector<std::string> loadedPlugins() const override {
    std::lock_guard g(mutex_);
    ++calls;
    return plugins_;
  }

  // Both lists are swapped under one lock, but `vocals()` and `loadedPlugins()` each lock
  // separately, so two reads may come from different publishes.
  void publish(std::vector<VocalChainState> vocals, std::vector<std::string> plugins) {
    std::lock_guard g(mutex_);
    vocals_ = std::move(vocals);
    plugins_ = std::move(plugins);
  }
  // Returns a copy, so the test can inspect it while the server goes on appending.
  std::vector<std::string> keys() const {
    std::lock_guard g(mutex_);
    return keys_;
  }
  std::vector<std::string> scales() const {
    std::lock_guard g(mutex_);
    return scales_;
  }
  std::vector<bool> corrections() const {
    std::lock_guard g(mutex_);
    return corrections_;
  }

  // Atomic and outside the mutex, so tests such as ChecksBeforeAnyRoute can check it directly.
  mutable std::atomic<int> calls{0};  // every operation, reads included

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> keys_, scales_;
  std::vector<bool> corrections_;
  std::vector<VocalChainState> vocals_;
  std::vector<std::string> plugins_;
};

// An application as the control server sees it.
class FakeLifecycle : public EngineLifecycle {
 public:
  LoginItemState loginItemState() override {
    std::lock_guard g(mutex_);
    return state_;
  }
  LoginItemSwitch setLoginItem(bool on) override {
    std::lock_guard g(mutex_);
    switches_.push_back(on);
    // With a failure set, the state is left as it was and returned with the failure:
    // setState(enabled, "denied") then setLoginItem(false) gives {enabled, "denied"}, yet false is
    // still recorded in switches.
    if (!failure_) state_ = on ? LoginItemState::enabled : LoginItemState::notRegistered;
    return {state_, failure_};
  }
  void quit() override { ++quits; }

  void setState(LoginItemState state, std::optional<std::string> failure = std::nullopt) {
    std::lock_guard g(mutex_);
    state_ = state;
    failure_ = std::move(failure);
  }
  std::vector<bool> switches() const {
    std::lock_guard g(mutex_);
    return switches_;
  }

  std::atomic<int> quits{0};

 private:
  mutable std::mutex mutex_;
  LoginItemState state_ = LoginItemState::notRegistered;
  std::optional<std::string> failure_;
  std::vector<bool> switches_;
};

// A Curves analyser as the control server sees it: records each call and answers
// with the error the test sets (none by default).
class FakeCurves : public CurvesControl {
 public:
  // A fixed idle answer that ignores the recorded learns and applies.
  nlohmann::json status() override { return {{"phase", "idle"}, {"job", nullptr}}; }
  std::optional<std::string> learn(const CurvesRequest& request) override {
    std::lock_guard g(mutex_);
    learns_.push_back(request);
    // Until `failWith` changes it, learn and apply both return the same error; nullopt means
    // success.
    return error_;
  }
  std::optional<std::string> apply(const std::optional<std::string>& className, std::optional<int64_t> pick) override {
    std::lock_guard g(mutex_);
    applies_.emplace_back(className, pick);
    return error_;
  }
  void cancel() override { ++cancels; }

  void failWith(std::optional<std::string> error) {
    std::lock_guard g(mutex_);
    error_ = std::move(error);
  }
  std::vector<CurvesRequest> learns() const {
    std::lock_guard g(mutex_);
    return learns_;
  }
  std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> applies() const {
    std::lock_guard g(mutex_);
    return applies_;
  }

  std::atomic<int> cancels{0};

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<CurvesRequest> learns_;
  std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> applies_;
};

}  // namespace vorlane::testing
