#pragma once

#include <nlohmann/json.hpp>

#include "supervisor/vocal_chain_state.h"

namespace vorlane {

// A vocal chain as the control protocol reports it: absent values are null, and
// "problem" is left out when there is none.
nlohmann::json vocalChainJson(const VocalChainState& state);

}  // namespace vorlane
