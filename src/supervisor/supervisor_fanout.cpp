// Key, scale and correction fanned out to every instance that takes them, kept for
// the instances a rebuild loads later in this run; MIDI panic.

#include <algorithm>

#include "model/keys/tune_key.h"
#include "platform/log.h"
#include "platform/text.h"
#include "supervisor/device_supervisor.h"

namespace vorlane {

namespace au = platform::au;

namespace {

bool hasKeyParameters(PluginHost& host) { return host.audioUnit() && host.keyParameters().root; }

// Whether the host's unit can show `key`, as its `setKey` would resolve it.
bool readsKey(PluginHost& host, const std::string& key) {
  const auto [root, scale] = host.keyParameters();
  if (!root || !root->valueStrings()) return false;
  const std::vector<std::string> noStrings;
  const auto& scaleStrings = scale && scale->valueStrings() ? *scale->valueStrings() : noStrings;
  return TuneKey::resolve(key, *root->valueStrings(), scaleStrings).has_value();
}

// Whether the host's unit has a scale named `name` (case aside), as its `setScale` looks for it.
bool readsScale(PluginHost& host, const std::string& name) {
  const auto [root, scale] = host.keyParameters();
  if (!root || !scale || !scale->valueStrings()) return false;
  const std::string wanted = platform::text::lowercased(name);
  const auto& strings = *scale->valueStrings();
  return std::any_of(strings.begin(), strings.end(),
                     [&](const std::string& s) { return platform::text::lowercased(s) == wanted; });
}

}  // namespace

uint64_t DeviceSupervisor::PendingRequests::add(std::string text) {
  std::lock_guard guard(mutex_);
  texts_.emplace(++last_, std::move(text));
  return last_;
}

std::vector<std::string> DeviceSupervisor::PendingRequests::takeAndListNewer(uint64_t number) {
  std::lock_guard guard(mutex_);
  texts_.erase(number);
  std::vector<std::string> newer;
  for (auto it = texts_.upper_bound(number); it != texts_.end(); ++it) newer.push_back(it->second);
  return newer;
}

bool DeviceSupervisor::anyKeyHostReads(const std::function<bool(PluginHost&)>& reads) {
  for (auto& [k, engine] : engines_)
    for (const auto& chain : engine->live())
      if (chain->host() && hasKeyParameters(*chain->host()) && reads(*chain->host())) return true;
  return false;
}

// A request steps aside only for a newer one that an instance can read: a key that
// nothing can show must not cancel the one before it.
void DeviceSupervisor::setKey(const std::string& key) {
  const uint64_t request = pendingKeys_.add(key);
  enqueue([key, request](DeviceSupervisor& s) {
    for (const auto& newer : s.pendingKeys_.takeAndListNewer(request))
      if (s.anyKeyHostReads([&](PluginHost& host) { return readsKey(host, newer); })) return;
    s.applyKey(key);
  });
}

void DeviceSupervisor::setScale(const std::string& scale) {
  const uint64_t request = pendingScales_.add(scale);
  enqueue([scale, request](DeviceSupervisor& s) {
    for (const auto& newer : s.pendingScales_.takeAndListNewer(request))
      if (s.anyKeyHostReads([&](PluginHost& host) { return readsScale(host, newer); })) return;
    s.applyScale(scale);
  });
}

void DeviceSupervisor::setCorrection(bool on) {
  enqueue([on](DeviceSupervisor& s) { s.applyCorrection(on); });
}

DeviceSupervisor::KeyFanOut DeviceSupervisor::fanOutToKeyHosts(
    const std::function<std::vector<std::string>(AudioEngine&)>& apply) {
  KeyFanOut out;
  for (auto& [k, engine] : engines_) {
    for (const auto& chain : engine->live())
      if (chain->host() && hasKeyParameters(*chain->host())) out.anyCapable = true;
    const auto reached = apply(*engine);
    out.lines.insert(out.lines.end(), reached.begin(), reached.end());
  }
  return out;
}

void DeviceSupervisor::applyKey(const std::string& key) {
  const auto out = fanOutToKeyHosts([&](AudioEngine& engine) { return engine.setKey(key); });
  Log::engine().notice("key %{public}s → %ld instance(s): %{public}s", key, long(out.lines.size()), platform::text::joined(out.lines, ", "));
  // A text that the instances present could not read as a key, or that is no key at
  // all, is not kept for later ones.
  if (!out.lines.empty() || (!out.anyCapable && TuneKey::parse(key)))
    rememberedKey_ = {key, ++rememberOrder_, {}};
}

void DeviceSupervisor::applyScale(const std::string& scale) {
  const auto out = fanOutToKeyHosts([&](AudioEngine& engine) { return engine.setScale(scale); });
  Log::engine().notice("scale %{public}s → %ld instance(s): %{public}s", scale, long(out.lines.size()),
                       platform::text::joined(out.lines, ", "));
  if (!out.lines.empty() || !out.anyCapable) rememberedScale_ = {scale, ++rememberOrder_, {}};
}

void DeviceSupervisor::applyCorrection(bool on) {
  std::vector<std::string> names;
  for (auto& [k, engine] : engines_) {
    const auto reached = engine->setCorrection(on);
    names.insert(names.end(), reached.begin(), reached.end());
  }
  Log::engine().notice("correction %s → %ld instance(s): %{public}s", on ? "on" : "off", long(names.size()),
                       platform::text::joined(names, ", "));
  rememberedCorrection_ = {on, ++rememberOrder_, {}};
  notifyWindows();
}

void DeviceSupervisor::applyRememberedToNewHosts() {
  // The hosts loaded since the previous pass, with their chains.
  std::vector<std::weak_ptr<PluginHost>> present;
  std::vector<std::pair<const AudioEngine::LiveChain*, PluginHost*>> loaded;
  for (auto& [key, engine] : engines_)
    for (const auto& chain : engine->live()) {
      const auto& host = chain->host();
      if (!host || !host->audioUnit()) continue;
      present.push_back(host);
      const bool known = std::any_of(knownHosts_.begin(), knownHosts_.end(),
                                     [&](const std::weak_ptr<PluginHost>& k) { return k.lock() == host; });
      if (!known) loaded.push_back({chain.get(), host.get()});
    }
  knownHosts_ = std::move(present);
  if (loaded.empty()) return;

  const auto applyText = [&](const Remembered<std::string>& remembered, const char* line,
                             std::optional<std::string> (PluginHost::*apply)(std::string_view, bool)) {
    if (!remembered.value) return;
    std::vector<std::string> lines;
    for (auto [chain, host] : loaded) {
      const ResolvedChain& r = chain->resolved();
      if (remembered.recalledChains.contains(r.id) || !host->keyParameters().root) continue;
      if (const auto shown = (host->*apply)(*remembered.value, false)) lines.push_back(r.name + ": " + *shown);
    }
    if (!lines.empty())
      Log::engine().notice(line, *remembered.value, long(lines.size()), platform::text::joined(lines, ", "));
  };
  const auto applyKeyLike = [&](bool keyFirst) {
    const char* keyLine = "key %{public}s → %ld instance(s): %{public}s";
    const char* scaleLine = "scale %{public}s → %ld instance(s): %{public}s";
    if (keyFirst) {
      applyText(rememberedKey_, keyLine, &PluginHost::setKey);
      applyText(rememberedScale_, scaleLine, &PluginHost::setScale);
    } else {
      applyText(rememberedScale_, scaleLine, &PluginHost::setScale);
      applyText(rememberedKey_, keyLine, &PluginHost::setKey);
    }
  };
  // In the order they were chosen, so that the later choice shows.
  applyKeyLike(rememberedKey_.order <= rememberedScale_.order);

  if (rememberedCorrection_.value) {
    const bool on = *rememberedCorrection_.value;
    std::vector<std::string> names;
    for (auto [chain, host] : loaded) {
      const ResolvedChain& r = chain->resolved();
      if (rememberedCorrection_.recalledChains.contains(r.id)) continue;
      const auto parameter = host->correctionParameter();
      if (!parameter) continue;
      host->writeParameter(parameter, on ? 1.0f : 0.0f, PluginHost::kReadBackTimeoutSeconds, false);
      host->setCorrectionEnabled(on);
      names.push_back(r.name);
    }
    if (!names.empty())
      Log::engine().notice("correction %s → %ld instance(s): %{public}s", on ? "on" : "off", long(names.size()),
                           platform::text::joined(names, ", "));
  }
}

void DeviceSupervisor::forgetRememberedFor(const std::vector<std::string>& chainIds) {
  for (const auto& id : chainIds) {
    rememberedKey_.recalledChains.insert(id);
    rememberedScale_.recalledChains.insert(id);
    rememberedCorrection_.recalledChains.insert(id);
  }
}

void DeviceSupervisor::midiPanic() {
  enqueue([](DeviceSupervisor& s) { s.panicOnQueue(); });
}

void DeviceSupervisor::panicOnQueue() {
  for (auto& [key, engine] : engines_)
    for (const auto& chain : engine->live()) {
      if (!chain->host()) continue;
      const auto unit = chain->host()->currentUnit();
      if (!unit) continue;
      const auto midi = unit->scheduleMidiEventBlock();
      if (!midi || !*midi) continue;
      for (int ch = 0; ch < 16; ++ch)
        for (uint8_t controller : {uint8_t(64), uint8_t(120), uint8_t(123)}) {
          const uint8_t bytes[3] = {uint8_t(0xB0 + ch), controller, 0};
          (*midi)(au::kEventTimeImmediate, 0, 3, bytes);
        }
      for (int ch = 0; ch < 16; ++ch)
        for (int note = 0; note < 128; ++note) {
          const uint8_t bytes[3] = {uint8_t(0x80 + ch), uint8_t(note), 0};
          (*midi)(au::kEventTimeImmediate, 0, 3, bytes);
        }
      Log::engine().notice("MIDI panic — all notes off, all channels");
    }
}

}  // namespace vorlane
