// The mirror tick, its timer and the reads of the publication.

#include "supervisor/mirror.h"

#include <algorithm>

namespace vorlane {

Mirror::Mirror(Sources sources, platform::Clock& clock) : sources_(sources), clock_(clock) {}

void Mirror::startTimer(platform::DispatchQueue& queue, platform::Work tick) {
  // Cancels any running timer first, so two ticks never run side by side.
  stopTimer();
  // The first tick fires at once, then every kInterval.
  timer_ = queue.scheduleTimer(platform::Duration::zero(), kInterval, kLeeway, std::move(tick));
}

void Mirror::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void Mirror::refresh() {
  const double t0 = clock_.absoluteTime();
  // For example, a countdown of 1 becomes 0 and makes this a full tick, which resets it to
  // kFullTickEvery; refreshFull sets it to 0, which gives -1 and forces one.
  const int countdown = slowCountdown_ - 1;
  const bool full = countdown <= 0;
  slowCountdown_ = full ? kFullTickEvery : countdown;

  // Only the queue replaces the publication, so the current one is read without the lock.
  auto next = std::make_shared<SupervisorUIState>(*state_);
  // Engines and MIDI activity are rebuilt on every tick, full or light.
  next->engines.clear();
  for (const auto& [key, engine] : sources_.engines) next->engines.emplace(key, engine);
  next->midiActivity = sources_.router.activity();
  next->midiNotes = sources_.router.recentNotes(kNoteWindowSeconds);

  if (full) {
    next->snapshot = snapshot();
    next->pluginPresets = sources_.config.pluginPresets;
    next->rangeCapable.clear();
    next->keyCapable.clear();
    next->keyChains.clear();
    next->loadedPlugins.clear();
    for (const auto& [key, engine] : sources_.engines) {
      for (const auto& chain : engine->live()) {
        const auto& host = chain->host();
        if (!host || !host->audioUnit()) continue;
        const ResolvedChain& resolved = chain->resolved();
        if (host->supportsVocalRange()) next->rangeCapable.insert(resolved.id);
        if (host->keyParameters().root) {
          next->keyCapable.insert(resolved.id);
          const auto current = host->currentKey();
          next->keyChains.push_back(
              {resolved.name, host->name(), current ? std::optional(current->text()) : std::nullopt});
        }
        // Plug-in names are deduplicated as they are found and then sorted.
        if (std::find(next->loadedPlugins.begin(), next->loadedPlugins.end(), host->name()) == next->loadedPlugins.end())
          next->loadedPlugins.push_back(host->name());
      }
    }
    std::sort(next->loadedPlugins.begin(), next->loadedPlugins.end());
    next->vocals = vocalChainStates(next->snapshot.chainStatus);
  }
  // publishMs is the time spent building this publication, in milliseconds.
  next->publishMs = (clock_.absoluteTime() - t0) * 1000;

  // Moving into a const pointer lets swap exchange it with state_, so `previous` then holds the
  // old state.
  std::shared_ptr<const SupervisorUIState> previous = std::move(next);
  {
    std::lock_guard g(lock_);
    state_.swap(previous);
  }
  // The previous publication goes here, after the lock is let go.
}

void Mirror::refreshFull() {
  slowCountdown_ = 0;
  refresh();
}

SupervisorUIState Mirror::published() const {
  std::lock_guard g(lock_);
  // Callers get a copy, so they can read it after the lock is released.
  return *state_;
}

std::map<std::string, AudioEngine::Meters> Mirror::meters() const {
  std::map<std::string, std::shared_ptr<const AudioEngine>> engines;
  {
    std::lock_guard g(lock_);
    // Only the engine map is copied under the mirror lock; draining then holds each engine's
    // meters lock instead.
    engines = state_->engines;
  }
  std::map<std::string, AudioEngine::Meters> result;
  for (const auto& [key, engine] : engines) {
    std::lock_guard g(engine->metersLock());
    AudioEngine::Meters meters;
    // Reading drains the peaks, so the next call sees only peaks since this one.
    meters.input = AudioEngine::drainPeaks(engine->inputPeaks());
    meters.output = AudioEngine::drainPeaks(engine->outputPeaks());
    result.emplace(key, std::move(meters));
  }
  return result;
}

std::vector<VocalChainState> Mirror::vocals() const {
  std::lock_guard g(lock_);
  return state_->vocals;
}

std::vector<std::string> Mirror::loadedPlugins() const {
  std::lock_guard g(lock_);
  return state_->loadedPlugins;
}

std::optional<std::string> Mirror::activePreset(const std::string& plugin) const {
  std::lock_guard g(lock_);
  const auto found = state_->pluginPresets.find(plugin);
  // A plug-in with no remembered sound gives none.
  if (found == state_->pluginPresets.end()) return std::nullopt;
  return found->second;
}

}  // namespace vorlane
