// Live chains: building them, changing them while the engine runs, and retiring
// them only once the render thread can no longer reach them.

#include <algorithm>
#include <exception>

#include "audio/engine/audio_engine.h"
#include "audio/sounds/preset_store.h"
#include "platform/log.h"
#include "platform/render_lock.h"

namespace vorlane {

namespace au = platform::au;

const AudioEngine::LiveChains& AudioEngine::live() const { return live_->chains; }

AudioEngine::LiveChains AudioEngine::buildLiveChains(const std::vector<ResolvedChain>& chains, double sampleRate) {
  LiveChains built;
  built.reserve(chains.size());
  for (const auto& chain : chains) built.push_back(buildLiveChain(chain, sampleRate));
  return built;
}

std::shared_ptr<AudioEngine::LiveChain> AudioEngine::buildLiveChain(const ResolvedChain& r, double sampleRate) {
  auto chain = std::make_shared<LiveChain>();
  chain->ownedRecord_ = std::make_unique<const ResolvedChain>(r);
  chain->record_.store(chain->ownedRecord_.get(), std::memory_order_release);
  chain->gain.store(r.gain, std::memory_order_relaxed);
  if (!r.plugin) return chain;

  chain->host_ = std::make_shared<PluginHost>(env_.plugins);
  const uint32_t outputs = uint32_t(std::max<size_t>(r.outputIndices.size(), 1));
  const uint32_t inputs = r.isMIDI ? 0 : uint32_t(std::max<size_t>(r.inputIndices.size(), 1));
  try {
    chain->host_->load(*r.plugin, outputs, inputs, kMaxFrames, sampleRate);
  } catch (const std::exception& e) {
    chain->loadFailure_ = e.what();
    Log::engine().error("chain \"%{public}s\" plugin failed: %{public}s", r.name, std::string(e.what()));
    return chain;
  }

  PluginHost& host = *chain->host_;
  const std::string name = host.name();
  PresetStore::importExistingPatch(name);
  chain->stateFiles_ = PluginStateFiles::create(name, env_.stateCheckQueue);
  chain->stateFiles_->setUnit(host.audioUnit());
  const auto remembered = pluginPresets_.find(name);
  try {
    chain->stateFiles_->restoreSound(remembered == pluginPresets_.end() ? std::nullopt
                                                                        : std::optional(remembered->second));
  } catch (const std::exception& e) {
    // The restore logs its own failures; the chain plays with the unit's own state.
  }
  if (!r.pluginParameters.empty()) host.applyParameters(r.pluginParameters);
  chain->renderBlock_ = host.renderBlock();
  chain->channels_ = int(outputs);
  chain->outputScratch_ = std::make_unique<au::OwnedBufferList>(outputs, kMaxFrames);
  if (!r.inputIndices.empty()) {
    chain->inputScratch_ = std::make_unique<au::OwnedBufferList>(uint32_t(r.inputIndices.size()), kMaxFrames);
    chain->pullBlock_ = au::PullInputBlock(
        [source = chain->inputScratch_.get()](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames,
                                              int64_t, au::AudioBufferList& into) {
          return pullInput(source, frames, into);
        });
  }
  return chain;
}

void AudioEngine::teardownChain(LiveChain& chain) {
  chain.renderBlock_.reset();
  chain.pullBlock_.reset();
  if (chain.stateFiles_) chain.stateFiles_->setUnit(nullptr);
  if (chain.host_) chain.host_->unload();
  chain.outputScratch_.reset();
  chain.inputScratch_.reset();
}

void AudioEngine::installLive(LiveChains chains) {
  auto list = std::make_shared<LiveList>();
  list->chains = std::move(chains);
  list->plan = planFor(list->chains);
  list->generation = nextGeneration_++;
  {
    std::lock_guard g(*renderLock_);
    renderList_ = list.get();
  }
  live_ = std::move(list);
}

bool AudioEngine::renderLeft(uint64_t generation) const {
  // Acquire: the render cycle's last reads of the older list happen before whatever
  // the caller frees next.
  const uint64_t using_ = renderGeneration_.load(std::memory_order_acquire);
  return using_ == kIdle || using_ >= generation;
}

void AudioEngine::freeRetirements(bool all) {
  std::vector<Retirement> keep;
  for (auto& retirement : retirements_) {
    if (!all && !renderLeft(retirement.generation)) {
      keep.push_back(std::move(retirement));
      continue;
    }
    for (auto& chain : retirement.chains) teardownChain(*chain);
  }
  retirements_ = std::move(keep);
}

void AudioEngine::updateChains(const std::vector<ResolvedChain>& wanted,
                               const std::map<std::string, std::string>& problems, double sampleRate) {
  if (!unit_ || !state_.isRunning()) return;
  const LiveChains& current = live();
  if (configErrors_ == problems && current.size() == wanted.size() &&
      std::equal(current.begin(), current.end(), wanted.begin(),
                 [](const auto& chain, const ResolvedChain& r) { return chain->resolved() == r; }))
    return;

  // Match each wanted record to at most one live chain with its id, and each live
  // chain to at most one record, so that two records sharing an id never share a
  // host (and no host is kept twice and later unloaded twice).
  const auto compatible = [](const ResolvedChain& a, const ResolvedChain& b) {
    return a.plugin == b.plugin && a.inputIndices.size() == b.inputIndices.size() &&
           a.outputIndices.size() == b.outputIndices.size() && a.isMIDI == b.isMIDI;
  };
  std::vector<bool> taken(current.size(), false);
  std::vector<std::shared_ptr<LiveChain>> placed(wanted.size());
  for (size_t w = 0; w < wanted.size(); ++w) {
    for (size_t l = 0; l < current.size(); ++l) {
      const ResolvedChain& had = current[l]->resolved();
      if (taken[l] || had.id != wanted[w].id || !compatible(had, wanted[w])) continue;
      taken[l] = true;
      placed[w] = current[l];
      break;
    }
  }

  Retirement retirement;
  size_t kept = 0;
  for (size_t l = 0; l < current.size(); ++l)
    if (!taken[l]) retirement.chains.push_back(current[l]);

  std::vector<ResolvedChain> toBuild;
  for (size_t w = 0; w < wanted.size(); ++w)
    if (!placed[w]) toBuild.push_back(wanted[w]);
  LiveChains built = buildLiveChains(toBuild, sampleRate);

  // Kept chains get their new record and gain before the list swap, so that a cycle
  // on the new list sees only new records.
  LiveChains next;
  next.reserve(wanted.size());
  size_t b = 0;
  for (size_t w = 0; w < wanted.size(); ++w) {
    if (!placed[w]) {
      next.push_back(built[b++]);
      continue;
    }
    LiveChain& chain = *placed[w];
    ++kept;
    if (!(chain.resolved() == wanted[w])) {
      auto record = std::make_unique<const ResolvedChain>(wanted[w]);
      chain.record_.store(record.get(), std::memory_order_release);
      retirement.records.push_back(std::move(chain.ownedRecord_));
      chain.ownedRecord_ = std::move(record);
    }
    chain.gain.store(wanted[w].gain, std::memory_order_relaxed);
    next.push_back(placed[w]);
  }

  retirement.list = live_;
  installLive(std::move(next));
  retirement.generation = live_->generation;
  configErrors_ = problems;
  const size_t retired = retirement.chains.size();
  retirements_.push_back(std::move(retirement));

  // Wait (briefly) for the render thread to leave the old list. A stalled device may
  // outlast the deadline: then the retired chains wait for a later update or stop.
  const auto deadline = env_.clock->now() + kRetireDeadline;
  while (!renderLeft(live_->generation) && env_.clock->now() < deadline) env_.clock->sleepFor(kRetirePoll);
  freeRetirements(false);

  if (retired > 0 || !toBuild.empty()) {
    const std::string deviceName = device_ ? device_->name : "?";
    Log::engine().notice("%{public}s: %ld chain(s) kept, %ld built, %ld retired", deviceName, long(kept),
                         long(toBuild.size()), long(retired));
  }
}

void AudioEngine::teardownLiveChains() {
  // Called once nothing renders any more (the unit has stopped, or offline).
  LiveChains chains = live_->chains;
  installLive({});
  for (auto& chain : chains) teardownChain(*chain);
  freeRetirements(true);
}

}  // namespace vorlane
