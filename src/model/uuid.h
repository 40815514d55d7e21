#pragma once

#include <string>

namespace vorlane {

// A new random (version 4) UUID in its canonical 36-character upper-case form.
std::string newUUIDString();

}  // namespace vorlane
