/*
 * Pushes key, scale and correction to every running plug-in instance, and remembers them for hosts
 * that later passes load. Key and scale requests are filed in PendingRequests from any thread; on
 * the queue, a filed request steps aside when a newer one of its kind is one some running instance
 * can read. The apply calls fan out through each engine and then store the value with a shared
 * order counter. applyRememberedToNewHosts diffs the live hosts against knownHosts_ and replays
 * the values in that order. forgetRememberedFor shields chains whose sound was recalled.
 */
#include "supervisor/fan_out.h"

#include <algorithm>

#include "model/keys/tune_key.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {

namespace {

// The lines a fan-out logs: what was set, how many instances took it, and their reports.
constexpr const char* kKeyLine = "key %{public}s → %ld instance(s): %{public}s";
constexpr const char* kScaleLine = "scale %{public}s → %ld instance(s): %{public}s";
constexpr const char* kCorrectionLine = "correction %s → %ld instance(s): %{public}s";

// A host counts as taking a key only with both a unit and a root parameter.
bool hasKeyParameters(PluginHost& host) { return host.audioUnit() && host.keyParameters().root; }

// Whether the host's unit can show `key`, as its `setKey` would resolve it.
bool readsKey(PluginHost& host, const std::string& key) {
  const auto [root, scale] = host.keyParameters();
  if (!root || !root->valueStrings()) return false;
  const std::vector<std::string> noStrings;
  // Without scale strings an empty list is used, so a key can still resolve from root names alone.
  const auto& scaleStrings = scale && scale->valueStrings() ? *scale->valueStrings() : noStrings;
  return TuneKey::resolve(key, *root->valueStrings(), scaleStrings).has_value();
}

// Whether the host's unit has a scale named `name` (case aside), as its `setScale` looks for it.
bool readsScale(PluginHost& host, const std::string& name) {
  const auto [root, scale] = host.keyParameters();
  // Unlike readsKey, this needs the scale parameter and its strings, not just the root.
  if (!root || !scale || !scale->valueStrings()) return false;
  const auto& strings = *scale->valueStrings();
  return std::any_of(strings.begin(), strings.end(),
                     [&](const std::string& s) { return platform::text::equalLowercased(s, name); });
}

}  // namespace

// Stops at the first host that answers yes; hosts without key parameters are never asked.
bool FanOut::anyKeyHostReads(const std::function<bool(PluginHost&)>& reads) {
  for (auto& [k, engine] : engines_)
    for (const auto& chain : engine->live())
      if (chain->host() && hasKeyParameters(*chain->host()) && reads(*chain->host())) return true;
  return false;
}

bool FanOut::stepsAside(PendingRequests& pending, uint64_t request,
                        bool (*reads)(PluginHost&, const std::string&)) {
  // For example, with "C" queued behind newer texts "D" and one nothing can show, "C" steps aside
  // because of "D"; an unreadable newer text alone never cancels it.
  for (const auto& newer : pending.takeAndListNewer(request))
    if (anyKeyHostReads([&](PluginHost& host) { return reads(host, newer); })) return true;
  return false;
}

bool FanOut::keyStepsAside(uint64_t request) { return stepsAside(pendingKeys_, request, readsKey); }

bool FanOut::scaleStepsAside(uint64_t request) { return stepsAside(pendingScales_, request, readsScale); }

// anyCapable is set from the hosts alone, even when `apply` reports nothing from them.
FanOut::Reach FanOut::fanOutToKeyHosts(const std::function<std::vector<std::string>(AudioEngine&)>& apply) {
  Reach out;
  for (auto& [k, engine] : engines_) {
    for (const auto& chain : engine->live())
      if (chain->host() && hasKeyParameters(*chain->host())) out.anyCapable = true;
    const auto reached = apply(*engine);
    out.lines.insert(out.lines.end(), reached.begin(), reached.end());
  }
  return out;
}

void FanOut::applyKey(const std::string& key) {
  const auto out = fanOutToKeyHosts([&](AudioEngine& engine) { return engine.setKey(key); });
  Log::engine().notice(kKeyLine, key, long(out.lines.size()), platform::text::joined(out.lines, ", "));
  // A text that the instances present could not read as a key, or that is no key at
  // all, is not kept for later ones.
  if (!out.lines.empty() || (!out.anyCapable && TuneKey::parse(key)))
    rememberedKey_ = {key, ++rememberOrder_, {}};
}

void FanOut::applyScale(const std::string& scale) {
  const auto out = fanOutToKeyHosts([&](AudioEngine& engine) { return engine.setScale(scale); });
  Log::engine().notice(kScaleLine, scale, long(out.lines.size()), platform::text::joined(out.lines, ", "));
  // A scale is kept on any report, or when no capable host exists; it gets no parse check.
  if (!out.lines.empty() || !out.anyCapable) rememberedScale_ = {scale, ++rememberOrder_, {}};
}

void FanOut::applyCorrection(bool on) {
  std::vector<std::string> names;
  for (auto& [k, engine] : engines_) {
    const auto reached = engine->setCorrection(on);
    names.insert(names.end(), reached.begin(), reached.end());
  }
  Log::engine().notice(kCorrectionLine, on ? "on" : "off", long(names.size()),
                       platform::text::joined(names, ", "));
  // Correction is remembered whatever the engines reported.
  rememberedCorrection_ = {on, ++rememberOrder_, {}};
}

void FanOut::applyRememberedToNewHosts() {
  // The hosts loaded since the previous pass, with their chains.
  std::vector<std::weak_ptr<PluginHost>> present;
  std::vector<std::pair<const AudioEngine::LiveChain*, PluginHost*>> loaded;
  for (auto& [key, engine] : engines_)
    for (const auto& chain : engine->live()) {
      const auto& host = chain->host();
      if (!host || !host->audioUnit()) continue;
      present.push_back(host);
      // Identity is compared through lock(), so a host that has been freed never matches.
      const bool known = std::any_of(knownHosts_.begin(), knownHosts_.end(),
                                     [&](const std::weak_ptr<PluginHost>& k) { return k.lock() == host; });
      if (!known) loaded.push_back({chain.get(), host.get()});
    }
  // Replaced rather than extended, so hosts that went are dropped from the known list.
  knownHosts_ = std::move(present);
  if (loaded.empty()) return;

  const auto applyText = [&](const Remembered<std::string>& remembered, const char* line,
                             std::optional<std::string> (PluginHost::*apply)(std::string_view, bool)) {
    if (!remembered.value) return;
    std::vector<std::string> lines;
    for (auto [chain, host] : loaded) {
      const ResolvedChain& r = chain->resolved();
      // Chains reached by a recalled sound since the value was chosen, and hosts without a root
      // parameter, are skipped.
      if (remembered.recalledChains.contains(r.id) || !host->keyParameters().root) continue;
      // Only instances whose setter returns shown text are logged.
      if (const auto shown = (host->*apply)(*remembered.value, false)) lines.push_back(r.name + ": " + *shown);
    }
    if (!lines.empty())
      Log::engine().notice(line, *remembered.value, long(lines.size()), platform::text::joined(lines, ", "));
  };
  // In the order they were chosen, so that the later choice shows.
  const bool keyFirst = rememberedKey_.order <= rememberedScale_.order;
  if (keyFirst) applyText(rememberedKey_, kKeyLine, &PluginHost::setKey);
  applyText(rememberedScale_, kScaleLine, &PluginHost::setScale);
  if (!keyFirst) applyText(rememberedKey_, kKeyLine, &PluginHost::setKey);

  if (rememberedCorrection_.value) {
    const bool on = *rememberedCorrection_.value;
    std::vector<std::string> names;
    for (auto [chain, host] : loaded) {
      const ResolvedChain& r = chain->resolved();
      if (rememberedCorrection_.recalledChains.contains(r.id)) continue;
      const auto parameter = host->correctionParameter();
      if (!parameter) continue;
      // The parameter is written as 1 or 0, and then the host's own correction flag is set to
      // match.
      host->writeParameter(parameter, on ? 1.0f : 0.0f, PluginHost::kReadBackTimeoutSeconds, false);
      host->setCorrectionEnabled(on);
      names.push_back(r.name);
    }
    if (!names.empty())
      Log::engine().notice(kCorrectionLine, on ? "on" : "off", long(names.size()),
                           platform::text::joined(names, ", "));
  }
}

void FanOut::forgetRememberedFor(const std::vector<std::string>& chainIds) {
  for (const auto& id : chainIds) {
    // The ids stay shielded until a newer apply replaces the struct and empties the set.
    rememberedKey_.recalledChains.insert(id);
    rememberedScale_.recalledChains.insert(id);
    rememberedCorrection_.recalledChains.insert(id);
  }
}

}  // namespace vorlane
