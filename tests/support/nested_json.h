#pragma once

// JSON text nested as deep as a test needs, built without recursion.

#include <cstddef>
#include <string>

namespace vorlane::testing {

// Objects nested `depth` deep around `leaf`: {"key":{"key":…leaf…}}.
inline std::string nestedObjects(size_t depth, const std::string& leaf, const std::string& key = "a") {
  std::string text;
  text.reserve(depth * (key.size() + 5) + leaf.size());
  for (size_t i = 0; i < depth; ++i) text += "{\"" + key + "\":";
  return text + leaf + std::string(depth, '}');
}

// Empty arrays nested `depth` deep: [[…]].
inline std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace vorlane::testing
