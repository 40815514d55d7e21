#pragma once

// Key, scale and correction fanned out to every running instance that takes them, and
// remembered for this run so that the instances a later pass loads get them too
// (except the chains a recalled sound reached since, whose sound decides). Key and
// scale requests are filed when they are made, so that one still queued behind a newer
// request of its kind can step aside for it. Runs on the supervisor's queue, except
// the filing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/plugins/plugin_host.h"
#include "supervisor/pending_requests.h"

namespace vorlane {

class FanOut {
 public:
  using Engines = std::map<std::string, std::shared_ptr<AudioEngine>>;

  explicit FanOut(const Engines& engines) : engines_(engines) {}
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  // ---- any thread ----
  uint64_t fileKey(std::string key) { return pendingKeys_.add(std::move(key)); }
  uint64_t fileScale(std::string scale) { return pendingScales_.add(std::move(scale)); }

  // ---- the supervisor's queue ----
  // Takes the filed request off; whether it steps aside, because a newer one of its
  // kind waits that a running instance can read (a text nothing can show never
  // cancels the one before it).
  bool keyStepsAside(uint64_t request);
  bool scaleStepsAside(uint64_t request);

  void applyKey(const std::string& key);
  void applyScale(const std::string& scale);
  void applyCorrection(bool on);
  // Gives the hosts loaded since the previous call the remembered key, scale and
  // correction, key and scale in the order they were chosen.
  void applyRememberedToNewHosts();
  // A recalled sound now decides key, scale and correction of these chains.
  void forgetRememberedFor(const std::vector<std::string>& chainIds);
  // The running hosts are gone (the supervisor stopped): any host seen later is new.
  void forgetHosts() { knownHosts_.clear(); }

 private:
  template <typename T>
  struct Remembered {
    std::optional<T> value;
    uint64_t order = 0;
    std::set<std::string> recalledChains;
  };
  // What one key or scale fan-out reached: the instances' report lines, and whether
  // any running host takes a key at all.
  struct Reach {
    std::vector<std::string> lines;
    bool anyCapable = false;
  };

  Reach fanOutToKeyHosts(const std::function<std::vector<std::string>(AudioEngine&)>& apply);
  // Whether some running instance that takes a key answers `reads`; nothing is written.
  bool anyKeyHostReads(const std::function<bool(PluginHost&)>& reads);
  // Takes `request` off `pending`; whether a newer request filed there is one that
  // `reads` says a running instance can show.
  bool stepsAside(PendingRequests& pending, uint64_t request, bool (*reads)(PluginHost&, const std::string&));

  const Engines& engines_;
  PendingRequests pendingKeys_;
  PendingRequests pendingScales_;
  uint64_t rememberOrder_ = 0;
  Remembered<std::string> rememberedKey_;
  Remembered<std::string> rememberedScale_;
  Remembered<bool> rememberedCorrection_;
  // The hosts present after the previous pass; any other host was loaded since.
  std::vector<std::weak_ptr<PluginHost>> knownHosts_;
};

}  // namespace vorlane
