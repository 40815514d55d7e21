// The host's parameter work: cached look-ups by display name, checked writes with
// read-back, key and scale, the current and displayed key, configured parameters.

#include <cmath>
#include <limits>

#include "audio/plugins/plugin_host.h"
#include "model/keys/tune_key.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane {

namespace au = platform::au;

namespace {

// An absolute tolerance of 0.01 computed in doubles: 0.995 counts as 1.0, 0.98 does not.
bool close(float a, float b) { return std::abs(double(a) - double(b)) < PluginHost::kReadBackTolerance; }

// The value string at a read value rounded half away from zero; none outside the list.
std::optional<std::string> stringAt(const std::vector<std::string>& strings, float value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Rounds half away from zero: 1.5 gives 2 and 2.4 gives 2, while -0.4 gives -0.0, which passes
  // the check below and selects the first string.
  const double index = std::round(double(value));
  if (index < 0 || index >= double(strings.size())) return std::nullopt;
  return strings[size_t(index)];
}

}  // namespace

// Without a unit every look-up below finds nothing.
std::shared_ptr<au::ParameterTree> PluginHost::tree() const {
  return audioUnit_ ? audioUnit_->parameterTree() : nullptr;
}

// Whole-name match ignoring case; `findParameter` matches a substring instead.
std::shared_ptr<au::Parameter> PluginHost::parameterNamed(std::string_view displayName) const {
  const auto t = tree();
  if (!t) return nullptr;
  for (const auto& p : t->allParameters())
    if (platform::text::equalLowercased(p->displayName(), displayName)) return p;
  return nullptr;
}

PluginHost::KeyParameters PluginHost::keyParameters() {
  // The cache is marked resolved only once a tree exists, so calls made before a unit is loaded
  // retry later.
  if (keyParametersResolved_) return keyParameterCache_;
  if (!tree()) return {};
  keyParametersResolved_ = true;
  keyParameterCache_ = {};
  // The scale is looked up only when a root exists and may itself be none.
  if (auto root = parameterNamed("Scale Root")) keyParameterCache_ = {root, parameterNamed("Scale Type")};
  return keyParameterCache_;
}

bool PluginHost::supportsVocalRange() {
  if (vocalRangeSupport_) return *vocalRangeSupport_;
  if (!tree()) return false;
  // True when a parameter named exactly "Range" (ignoring case) exists; cached per unit.
  vocalRangeSupport_ = parameterNamed("Range") != nullptr;
  return *vocalRangeSupport_;
}

std::shared_ptr<au::Parameter> PluginHost::correctionParameter() {
  if (correctionParameterResolved_) return correctionParameterCache_;
  if (!tree()) return nullptr;
  correctionParameterResolved_ = true;
  // Matched by substring; a miss is cached as none too.
  correctionParameterCache_ = findParameter("Correction On/Off");
  return correctionParameterCache_;
}

std::shared_ptr<au::Parameter> PluginHost::findParameter(std::string_view text) const {
  const auto t = tree();
  if (!t || text.empty()) return nullptr;
  for (const auto& p : t->allParameters())
    if (platform::text::containsLowercased(p->displayName(), text)) return p;
  return nullptr;
}

float PluginHost::readValue(const Parameter& parameter) const {
  // The classic read takes a 32-bit id. A failed read or a wider address falls back to the
  // parameter object's value.
  if (rawUnit_ && parameter.address() <= std::numeric_limits<uint32_t>::max()) {
    float value = 0;
    if (rawUnit_->getParameter(uint32_t(parameter.address()), au::kScopeGlobal, 0, value) == au::kNoErr)
      return value;
  }
  return parameter.value();
}

void PluginHost::waitPollInterval(bool onMain) {
  if (onMain)
    env_.mainQueue->runFor(kPollInterval);  // the main queue keeps serving
  else
    env_.clock->sleepFor(kPollInterval);
}

bool PluginHost::writeParameter(const std::shared_ptr<Parameter>& parameter, float value, double timeoutSeconds,
                                bool waitOnMainThread) {
  if (!parameter) return false;
  // The classic call takes a 32-bit id: a parameter whose address does not fit is
  // written through its parameter object.
  const bool classic = rawUnit_ && parameter->address() <= std::numeric_limits<uint32_t>::max();
  // Written through the object and compared once, with no polling.
  if (!classic) {
    parameter->setValue(value);
    return close(parameter->value(), value);
  }
  if (rawUnit_->setParameter(uint32_t(parameter->address()), au::kScopeGlobal, 0, value, 0) != au::kNoErr) return false;
  const bool onMain = env_.mainQueue && env_.mainQueue->isCurrent();
  // On the main thread without a wait, a successful classic write answers true unchecked.
  if (onMain && !waitOnMainThread) return true;

  // On the main thread the polls pump the main queue, so time is that queue's clock.
  platform::Clock& clock = onMain ? env_.mainQueue->clock() : *env_.clock;
  const auto deadline = clock.now() + platform::durationOfSeconds(timeoutSeconds);
  // Polls every 10 ms until the value reads back. Once the deadline passes, one last read decides,
  // so 1.5 s gives about 150 polls.
  for (;;) {
    if (close(readValue(*parameter), value)) return true;
    waitPollInterval(onMain);
    if (clock.now() >= deadline) return close(readValue(*parameter), value);
  }
}

std::optional<std::string> PluginHost::setKey(std::string_view keyText, bool waitOnMainThread) {
  const auto [root, scale] = keyParameters();
  // Without root value strings no key can be resolved.
  if (!root || !root->valueStrings()) return std::nullopt;
  const std::vector<std::string> noStrings;
  // With no scale value strings the key is resolved against an empty scale list.
  const auto& scaleStrings = scale && scale->valueStrings() ? *scale->valueStrings() : noStrings;
  const auto resolved = TuneKey::resolve(keyText, *root->valueStrings(), scaleStrings);
  if (!resolved) {
    Log::engine().error("could not read \"%{public}s\" as a key", platform::url::shownArgument(keyText));
    return std::nullopt;
  }
  // Write results are not checked; the applied names below are recorded either way.
  writeParameter(root, resolved->rootValue, kReadBackTimeoutSeconds, waitOnMainThread);
  if (scale && resolved->scaleValue) writeParameter(scale, *resolved->scaleValue, kReadBackTimeoutSeconds, waitOnMainThread);
  appliedRootName_ = resolved->rootName;
  // A key without a scale keeps the scale applied before.
  if (resolved->scaleName) appliedScaleName_ = resolved->scaleName;
  Log::engine().notice("%{public}s key → %{public}s%{public}s", name_, resolved->rootName,
                       resolved->scaleName ? " " + *resolved->scaleName : std::string());
  // Because `currentKey` prefers the applied names, the answer shows what was written even if the
  // unit has not caught up.
  const auto current = currentKey();
  return current ? std::optional(current->text()) : std::nullopt;
}

std::optional<std::string> PluginHost::setScale(std::string_view scaleName, bool waitOnMainThread) {
  const auto [root, scale] = keyParameters();
  if (!root || !scale || !scale->valueStrings()) return std::nullopt;
  const auto& strings = *scale->valueStrings();
  std::optional<size_t> index;
  // The first scale string equal to the name ignoring case; its index is the value written.
  for (size_t i = 0; i < strings.size() && !index; ++i)
    if (platform::text::equalLowercased(strings[i], scaleName)) index = i;
  if (!index) return std::nullopt;
  writeParameter(scale, float(*index), kReadBackTimeoutSeconds, waitOnMainThread);
  appliedScaleName_ = strings[*index];
  // Logs the name as asked, not the matched string.
  Log::engine().notice("%{public}s scale → %{public}s", name_, std::string(scaleName));
  const auto current = currentKey();
  return current ? std::optional(current->text()) : std::nullopt;
}

std::optional<PluginHost::CurrentKey> PluginHost::currentKey() {
  const auto shown = displayedKey();
  if (!shown) return std::nullopt;
  std::vector<std::string> pieces;
  const auto space = shown->find(' ');
  // Splits at the first space only: "C# Harmonic Minor" gives root "C#" and scale "Harmonic
  // Minor", and "?" gives root "?" alone.
  for (auto piece : {shown->substr(0, space), space == std::string::npos ? std::string() : shown->substr(space + 1)})
    if (!piece.empty()) pieces.push_back(piece);
  CurrentKey key;
  // Applied names override what the unit shows.
  key.root = appliedRootName_ ? *appliedRootName_ : (pieces.empty() ? std::string() : pieces[0]);
  if (appliedScaleName_)
    key.scale = appliedScaleName_;
  else if (pieces.size() > 1)
    key.scale = pieces[1];
  return key;
}

std::optional<std::string> PluginHost::displayedKey() {
  const auto [root, scale] = keyParameters();
  if (!root) return std::nullopt;
  // The root is "?" when it has no strings or its value falls outside them; a scale is appended
  // only when its value resolves.
  std::string text = "?";
  if (root->valueStrings())
    text = stringAt(*root->valueStrings(), readValue(*root)).value_or("?");
  if (scale && scale->valueStrings())
    if (const auto s = stringAt(*scale->valueStrings(), readValue(*scale))) text += " " + *s;
  return text;
}

void PluginHost::applyParameters(const std::map<std::string, float>& parameters) {
  if (!tree()) return;
  // Entries go in the map's name order, each matched by whole display name ignoring case.
  for (const auto& [name, value] : parameters) {
    const auto p = parameterNamed(name);
    if (!p) {
      Log::engine().error("%{public}s: no parameter named \"%{public}s\"", name_, name);
      continue;
    }
    // Passing false means a call on the main thread counts a successful classic write as done
    // without reading it back.
    if (writeParameter(p, value, kReadBackTimeoutSeconds, false))
      Log::engine().notice("%{public}s %{public}s → %f", name_, name, double(value));
    else
      Log::engine().fault("%{public}s: %{public}s write ignored", name_, name);
  }
}

}  // namespace vorlane
