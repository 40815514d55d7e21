/*
 * Builds the JSON object for a VocalChainState. Each empty optional becomes null, so its key is
 * always present, while "problem" appears only when it is set.
 */
#include "control/vocal_chain_json.h"

namespace vorlane {
namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
  // The value is converted with nlohmann's own conversion for T.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json vocalChainJson(const VocalChainState& state) {
  nlohmann::json j = {{"chain", state.chain},
                      {"plugin", state.plugin},
                      {"loaded", state.loaded},
                      {"current", orNull(state.current)},
                      {"root", orNull(state.root)},
                      {"scale", orNull(state.scale)},
                      {"correction", orNull(state.correction)}};
  if (state.problem) j["problem"] = *state.problem;
  return j;
}

}  // namespace vorlane
