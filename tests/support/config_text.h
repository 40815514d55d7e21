#pragma once

// config.json and the files beside it as bytes: written as a user's editor would
// leave them, and read back whole.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model/config.h"

namespace vorlane::testing {

// Puts `text` in config.json, making the support folder when it is missing.
inline void writeConfig(const std::string& text) {
  std::filesystem::create_directories(Config::supportDirectory());
  std::ofstream(Config::filePath(), std::ios::binary) << text;
}

// The whole of the file at `path` (empty when there is none).
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vorlane::testing
