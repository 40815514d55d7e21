#pragma once

// The supervisor's publication for readers off its queue. Every mirror tick builds a
// new `SupervisorUIState` on the queue (the cheap fields every tick, the snapshot and
// the capability lists every fifth) and swaps it in under the mirror lock; readers
// take the lock only to copy what they need, and no other lock is taken while it is
// held. The state it publishes is the supervisor's, reached through the references
// given at construction, which the queue alone changes.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/midi/midi_input_router.h"
#include "model/config.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "supervisor/config_file_state.h"
#include "supervisor/published_state.h"
#include "supervisor/supervisor_health.h"
#include "supervisor/vocal_chain_state.h"

namespace vorlane {

class Mirror {
 public:
  using Engines = std::map<std::string, std::shared_ptr<AudioEngine>>;

  static constexpr platform::Duration kInterval = std::chrono::milliseconds(50);
  static constexpr platform::Duration kLeeway = std::chrono::milliseconds(10);
  static constexpr int kFullTickEvery = 5;
  static constexpr double kNoteWindowSeconds = 4.0;

  // What is published, as the supervisor's queue keeps it.
  struct Sources {
    const Engines& engines;
    MidiInputRouter& router;
    const Config& config;
    const ConfigFileState& configFile;
    const SupervisorHealth& health;
    const std::map<std::string, SupervisorHealth>& deviceHealth;
  };

  Mirror(Sources sources, platform::Clock& clock);
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // ---- the supervisor's queue ----
  // Runs `tick` on `queue` at once and then every interval, replacing a running timer.
  void startTimer(platform::DispatchQueue& queue, platform::Work tick);
  void stopTimer();
  // One mirror tick: builds the next publication and swaps it in.
  void refresh();
  // A full tick now (the snapshot too), for a change the windows must show at once.
  void refreshFull();
  SupervisorSnapshot snapshot() const;
  std::vector<VocalChainState> vocalChainStates(const std::map<std::string, SupervisorChainStatus>& status) const;

  // ---- any thread ----
  SupervisorUIState published() const;
  // dBFS per channel of every published engine since the last read (drains the peaks).
  std::map<std::string, AudioEngine::Meters> meters() const;
  std::vector<VocalChainState> vocals() const;
  std::vector<std::string> loadedPlugins() const;
  // The sound remembered for `plugin` as of the last full tick.
  std::optional<std::string> activePreset(const std::string& plugin) const;
  // Readers that copy more than the above lock this and read `state` meanwhile.
  std::mutex& lock() const { return lock_; }
  const std::shared_ptr<const SupervisorUIState>& state() const { return state_; }

 private:
  Sources sources_;
  platform::Clock& clock_;
  // Guards the swap and copy of the publication, which is never changed in place.
  mutable std::mutex lock_;
  std::shared_ptr<const SupervisorUIState> state_ =
      std::make_shared<const SupervisorUIState>(SupervisorUIState::initial());
  std::shared_ptr<platform::Cancellable> timer_;
  int slowCountdown_ = 0;
};

}  // namespace vorlane
