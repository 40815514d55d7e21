#include "cli/key_tools.h"

#include <memory>

#include "cli/number_text.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane::Diagnostics {
namespace {

// Finds and loads the plug-in into a new host, then lets it settle; none (after
// printing why) when that fails.
std::shared_ptr<PluginHost> loadHost(const Environment& env, const std::string& pluginName) {
  const auto component = PluginHost::find(pluginName, *env.registry);
  if (!component) {
    env.print("No Audio Unit matching \"" + platform::url::shownArgument(pluginName) + "\".");
    return nullptr;
  }
  auto host = std::make_shared<PluginHost>(env.plugins());
  try {
    host->loadComponent(*component);
  } catch (const std::exception&) {
    env.print("Could not instantiate " + component->name + ".");
    return nullptr;
  }
  env.wait(4);
  return host;
}

std::string keyText(PluginHost& host) {
  const auto key = host.currentKey();
  return key ? key->text() : "?";
}

// The root's value as the unit holds it: through the classic call when the host has
// a raw unit (the parameter object's value when that call fails), else the object's.
float rawRootValue(PluginHost& host, const PluginHost::Parameter& root) {
  if (platform::au::ClassicInstance* raw = host.rawUnit()) {
    float value = 0;
    if (raw->getParameter(uint32_t(root.address()), platform::au::kScopeGlobal, 0, value) == platform::au::kNoErr)
      return value;
  }
  return root.value();
}

}  // namespace

const std::vector<std::string>& sweepKeys() {
  static const std::vector<std::string> keys{"C",   "C#",  "Db",  "D",   "Eb",      "E",       "F",  "F#",
                                             "Gb",  "G",   "Ab",  "A",   "Bb",      "B",       "Am", "F#m",
                                             "Ebm", "Bbm", "C major", "A minor", "Fb", "E#", "nonsense"};
  return keys;
}

void tryKey(const Environment& env, const std::string& key, const std::string& pluginName) {
  const auto host = loadHost(env, pluginName);
  if (!host) return;
  const auto [root, scale] = host->keyParameters();
  if (!root || !root->valueStrings()) {
    env.print(host->name() + " exposes no Scale Root — nothing to set.");
    host->unload();
    return;
  }
  env.print(host->name());
  env.print("  before: " + keyText(*host));
  env.print("  roots:  " + platform::text::joined(*root->valueStrings(), " "));
  if (scale && scale->valueStrings()) env.print("  scales: " + platform::text::joined(*scale->valueStrings(), ", ", 6) + "…");
  const auto applied = host->setKey(key, /*waitOnMainThread=*/false);
  if (!applied) {
    env.print("\n  could not read \"" + platform::url::shownArgument(key) + "\" as a key");
    host->unload();
    return;
  }
  env.wait(1);
  env.print("\n  asked for: " + platform::url::shownArgument(key));
  env.print("  applied:   " + *applied);
  env.print("  read back: " + keyText(*host));
  host->unload();
}

void keySweep(const Environment& env, const std::string& pluginName) {
  const auto host = loadHost(env, pluginName);
  if (!host) return;
  const auto root = host->keyParameters().root;
  if (!root) {
    env.print("No Scale Root parameter.");
    host->unload();
    return;
  }
  const auto& unit = host->audioUnit();
  env.print(std::string("  renderResourcesAllocated: ") +
            (unit && unit->renderResourcesAllocated() ? "true" : "false"));
  // The platform's parameters carry no access flags: every one it lists is read and
  // written through the same calls, so both read as set.
  env.print("  Scale Root flags: writable=true readable=true");

  const float before = rawRootValue(*host, *root);
  const float target = before == 0 ? 5.0f : 0.0f;
  const bool took = host->writeParameter(root, target, 1.5, /*waitOnMainThread=*/true);
  const float after = rawRootValue(*host, *root);
  env.print("  raw write " + shortestDecimal(target) + " → reads " + shortestDecimal(after) + "  " +
            (took ? "OK" : "IGNORED"));

  env.print("");
  env.print(host->name() + " — key resolution\n");
  for (const std::string& key : sweepKeys()) {
    if (const auto applied = host->setKey(key, /*waitOnMainThread=*/false))
      env.print(platform::format("  %-10@ → %@", key, *applied));
    else
      env.print(platform::format("  %-10@ → (rejected)", key));
  }
  host->unload();
}

}  // namespace vorlane::Diagnostics
