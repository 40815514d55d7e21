#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/plist/value.h"

namespace vorlane::platform::plist {

// The original platform's keyed-archive format (its keyed archiver with secure coding
// off, over a binary property list): an object table "$objects" whose first entry is
// "$null", objects that refer to each other by UID, "$class" entries naming each
// object's class, and "$top" with the root object under "root".
//
// Dictionaries, arrays, strings, numbers, data and dates map onto `Value`; objects of
// any other class are left out where they occur (an unknown root reads as none).
class KeyedArchive {
 public:
  // The bytes are not a keyed archive, or one that breaks the limits.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Bounds on what an untrusted archive may ask of the reader. Objects referred to
  // more than once are copied at every reference, so the limits bound the copies, and
  // the work of reading grows at most in proportion to the archive's size.
  struct Limits {
    std::size_t maxObjects = 1u << 20;
    std::size_t maxDepth = 128;
    std::size_t maxValues = 1u << 22;  // shared keys are read at every reference
    std::size_t maxBytes = 256u << 20;  // string and data bytes of the result
    // Objects visited and members looked at, per byte of the archive, and a fixed
    // allowance on top (an archive's own references give about one unit per byte).
    std::size_t workPerByte = 16;
    std::size_t workAllowance = 1u << 16;
    // String and data bytes of the result beyond `workPerByte` per byte of the archive.
    std::size_t byteAllowance = 1u << 20;
  };

  // The archive of `root`, as the platform's archiver lays it out. Throws `Error` for a
  // text holding a NUL character, which the format cannot keep.
  static std::string archive(const Value& root);

  // The root object of the archive in `bytes`; none when the root is null or of a
  // class this reader does not know. Throws `Error` for anything malformed or beyond
  // the limits. Reading takes time in proportion to the archive's size.
  static std::optional<Value> unarchive(std::string_view bytes, const Limits& limits);
  static std::optional<Value> unarchive(std::string_view bytes) { return unarchive(bytes, Limits{}); }
};

}  // namespace vorlane::platform::plist
