#pragma once

// The token a paired companion sends in the control tests.

#include <string>

namespace vorlane::testing {

inline const std::string kToken = "Quessa-pairing-token_0123456789abcdef";

}  // namespace vorlane::testing
