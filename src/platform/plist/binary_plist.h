#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vorlane::platform::plist {

// Binary property lists ("bplist00") through libplist. Nodes are libplist's own.
namespace binary {

struct NodeDeleter {
  void operator()(void* node) const;
};
// An owned libplist node (plist_t).
using Node = std::unique_ptr<void, NodeDeleter>;

// What an untrusted file may ask of us. A binary property list is a graph: one
// object may be referenced many times, and libplist copies it for every
// reference, so the limits bound the tree as libplist would build it.
struct Limits {
  std::size_t maxBytes = 64u << 20;          // the file itself
  std::size_t maxObjects = 1u << 22;         // entries in its object table
  std::size_t maxDepth = 128;                // nesting of arrays and dictionaries
  std::size_t maxExpandedNodes = 1u << 22;   // nodes of the tree once references are copied
  std::size_t maxExpandedBytes = 256u << 20; // string and data bytes of that tree
  // The tree may hold at most this many nodes and string or data bytes per byte of
  // the list, beyond the fixed allowances: shared references cannot make a small list
  // cost far more than its size.
  std::size_t expansionPerByte = 16;
  std::size_t expandedNodeAllowance = 1u << 16;
  std::size_t expandedByteAllowance = 1u << 20;
};

// The property list in `bytes`, or none when they are not a well-formed binary
// property list within `limits` (bad offsets, reference cycles, too deep or too large).
Node parse(std::string_view bytes, const Limits& limits = {});

// The binary form of `node`, or empty when libplist cannot write it.
std::string write(void* node);

}  // namespace binary
}  // namespace vorlane::platform::plist
