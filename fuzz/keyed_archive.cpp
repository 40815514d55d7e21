// Feeds arbitrary bytes to the keyed-archive reader, the way a state or sound file
// reaches it from disk. Whatever it accepts must archive again and read back equal.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/plist/keyed_archive.h"

namespace {

using namespace vorlane::platform::plist;

bool hasNaN(const Value& v) {
  if (auto* d = v.get<double>()) return std::isnan(*d);
  if (auto* date = v.get<Date>()) return std::isnan(date->absoluteTime);
  if (auto* a = v.get<Array>()) {
    for (const Value& item : *a)
      if (hasNaN(item)) return true;
  }
  if (auto* dict = v.get<Dictionary>()) {
    for (const auto& [_, item] : *dict)
      if (hasNaN(item)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<Value> root;
  try {
    root = KeyedArchive::unarchive(bytes);
  } catch (const KeyedArchive::Error&) {
    return 0;
  }
  if (!root) return 0;
  const std::optional<Value> again = KeyedArchive::unarchive(KeyedArchive::archive(*root));
  if (!hasNaN(*root) && again != root) std::abort();
  return 0;
}
