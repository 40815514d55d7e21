/*
 * Parses binary property lists only after Validator has checked them. Validator reads the 32-byte
 * trailer and the offset table, walks the object graph from the top object, and sums the tree that
 * libplist would build by copying every shared reference; only a list that passes goes to
 * plist_from_bin. parse first tightens the expansion limits in proportion to the input size. write
 * and NodeDeleter wrap libplist's serializer and free function, so nodes and output buffers are
 * released on every path.
 */
#include "platform/plist/binary_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vorlane::platform::plist::binary {

void NodeDeleter::operator()(void* node) const {
  if (node) plist_free(static_cast<plist_t>(node));
}

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// Builds an unsigned big-endian value from n bytes, with n from 1 to 8 at every call site; bytes
// 0x01 0x02 give 258.
uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Clamps to UINT64_MAX instead of wrapping, so a total built from huge reference counts still
// compares above every limit.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Tests for a zero factor before dividing, and clamps an overflowing product to UINT64_MAX.
uint64_t saturatingMul(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Walks the object table before libplist does: every offset and reference in range,
// no cycles, and the tree that copying references would build within the limits.
class Validator {
 public:
  Validator(std::string_view bytes, const Limits& limits)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), limits_(limits) {}

  bool run() {
    // The smallest file accepted holds the 8-byte header, the 32-byte trailer and at least one
    // more byte: 41 bytes.
    if (size_ > limits_.maxBytes || size_ < kHeaderSize + kTrailerSize + 1) return false;
    if (std::memcmp(data_, "bplist00", kHeaderSize) != 0) return false;
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    // In the trailer, bytes 6 and 7 give the widths of offset-table entries and of object
    // references. Three 8-byte big-endian fields follow: object count, top object index and
    // offset-table position.
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const uint64_t count = readBigEndian(trailer + 8, 8);
    const uint64_t top = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    // A count of zero would leave no top object, and top must index one of the count objects.
    if (count == 0 || count > limits_.maxObjects || top >= count) return false;
    const uint64_t objectsEnd = size_ - kTrailerSize;
    if (tableOffset < kHeaderSize || tableOffset > objectsEnd) return false;
    // Division keeps this test free of overflow: with 100 bytes between the table and the trailer
    // and 2-byte offsets, at most 50 objects fit.
    if (count > (objectsEnd - tableOffset) / offsetSize_) return false;
    // Objects must lie before the offset table, so every bound on an object body below uses the
    // table's start rather than the trailer's.
    objectsEnd_ = tableOffset;
    offsets_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      offsets_[i] = readBigEndian(data_ + tableOffset + i * offsetSize_, offsetSize_);
      // Each offset must point at a marker byte inside the object area, which lets describe read
      // data_[offset] with no further check.
      if (offsets_[i] < kHeaderSize || offsets_[i] >= objectsEnd_) return false;
    }
    return measure(top);
  }

 private:
  struct Object {
    bool container = false;
    uint64_t refsAt = 0;   // first reference byte
    uint64_t refCount = 0;
    uint64_t payload = 0;  // string or data bytes of a scalar
  };
  enum class Mark : uint8_t { Unseen, Open, Done };
  struct Measure {
    uint64_t nodes = 0, bytes = 0, depth = 0;
  };

  // A count that follows a marker: the low nibble, or an integer object after it.
  std::optional<uint64_t> count(uint64_t& at, unsigned nibble) const {
    // Low nibbles 0 to 14 are the count itself. Nibble 15 means an integer object follows with
    // marker 0x1n and 2^n bytes, where n is at most 3, so up to 8 bytes.
    if (nibble != 0xF) return nibble;
    if (at >= objectsEnd_) return std::nullopt;
    const unsigned char marker = data_[at++];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return std::nullopt;
    const std::size_t n = std::size_t{1} << (marker & 0x0F);
    if (at + n > objectsEnd_) return std::nullopt;
    const uint64_t v = readBigEndian(data_ + at, n);
    at += n;
    return v;
  }

  std::optional<Object> describe(uint64_t index) const {
    uint64_t at = offsets_[index];
    const unsigned char marker = data_[at++];
    const unsigned high = marker >> 4, low = marker & 0x0F;
    Object o;
    uint64_t length = 0;  // bytes after the marker (and count) that the object occupies
    switch (high) {
      case 0x0:
        // Among the 0x0 markers, only null, false, true and fill are accepted.
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) return std::nullopt;
        break;
      case 0x1:
      case 0x2:
        // Integers and reals take 2^low bytes, from 1 to 16; marker 0x13 takes 8.
        if (low > 4) return std::nullopt;
        length = uint64_t{1} << low;
        break;
      case 0x3:
        if (marker != 0x33) return std::nullopt;
        length = 8;
        break;
      case 0x4:
      case 0x5:
      case 0x6: {
        auto n = count(at, low);
        if (!n) return std::nullopt;
        // UTF-16 strings count characters of two bytes each, and this guard keeps the doubled
        // length from wrapping.
        if (high == 0x6 && *n > UINT64_MAX / 2) return std::nullopt;
        length = high == 0x6 ? *n * 2 : *n;
        o.payload = length;
        break;
      }
      case 0x8:
        // A UID's low nibble is its byte count minus one, so 0x80 holds one byte.
        length = uint64_t{low} + 1;
        break;
      case 0xA:
      case 0xC:
      case 0xD: {
        auto n = count(at, low);
        if (!n) return std::nullopt;
        if (high == 0xD && *n > UINT64_MAX / 2) return std::nullopt;
        // Dictionaries list every key reference and then every value reference, so n entries mean
        // 2n references; arrays and sets hold n.
        o.container = true;
        o.refsAt = at;
        o.refCount = high == 0xD ? *n * 2 : *n;
        if (o.refCount > UINT64_MAX / refSize_) return std::nullopt;
        length = o.refCount * refSize_;
        break;
      }
      default:
        return std::nullopt;
    }
    // Testing `at` first keeps the subtraction from wrapping; the marker, the count and the body
    // must all end before the offset table.
    if (at > objectsEnd_ || length > objectsEnd_ - at) return std::nullopt;
    // libplist hands strings out as C strings and aborts on one with a NUL inside.
    if (high == 0x5 && std::memchr(data_ + at, 0, length)) return std::nullopt;
    if (high == 0x6) {
      // Checks two-byte code units; a zero unit is refused for the same reason as a NUL in an
      // ASCII string.
      for (uint64_t i = 0; i < length; i += 2)
        if (data_[at + i] == 0 && data_[at + i + 1] == 0) return std::nullopt;
    }
    return o;
  }

  // Post-order walk with an explicit stack: no recursion on untrusted nesting.
  bool measure(uint64_t top) {
    // Unseen, Open and Done marks find cycles. An Open object met again lies on the current path,
    // so the reference loops back. A Done object is shared and only adds its measured size again.
    std::vector<Mark> marks(offsets_.size(), Mark::Unseen);
    std::vector<Measure> sizes(offsets_.size());
    struct Frame {
      uint64_t index;
      Object object;
      uint64_t next = 0;
      Measure sum{};
    };
    std::vector<Frame> stack;
    auto open = [&](uint64_t index) -> bool {
      auto o = describe(index);
      if (!o) return false;
      marks[index] = Mark::Open;
      // A new frame starts as one node carrying its own string or data bytes, at height 0; its
      // children add to it through add.
      stack.push_back({index, *o, 0, {1, o->payload, 0}});
      // The stack holds the path from the top, so maxDepth 8 allows 9 frames.
      return stack.size() <= limits_.maxDepth + 1;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.object.refCount) {
        // Reference k lies at refsAt + k * refSize; describe already checked that every reference
        // lies inside the object area.
        const uint64_t child = readBigEndian(data_ + f.object.refsAt + f.next * refSize_, refSize_);
        ++f.next;
        if (child >= offsets_.size()) return false;
        if (marks[child] == Mark::Open) return false;  // a cycle
        if (marks[child] == Mark::Done) {
          // A shared subtree is counted again at each reference, as libplist copies it each time:
          // an array that points 50 times at one 1000-node dictionary measures over 50000 nodes.
          if (!add(f.sum, sizes[child])) return false;
          continue;
        }
        if (!open(child)) return false;
        continue;
      }
      // Copied before pop_back, which would invalidate the reference f.
      const Frame done = f;
      stack.pop_back();
      marks[done.index] = Mark::Done;
      Measure m = done.sum;
      sizes[done.index] = m;
      if (!stack.empty() && !add(stack.back().sum, m)) return false;
    }
    return true;
  }

  // depth is the height below a node: a child of height h raises its parent to at least h + 1.
  bool add(Measure& into, const Measure& child) const {
    into.nodes = saturatingAdd(into.nodes, child.nodes);
    into.bytes = saturatingAdd(into.bytes, child.bytes);
    into.depth = std::max(into.depth, child.depth + 1);
    return into.nodes <= limits_.maxExpandedNodes && into.bytes <= limits_.maxExpandedBytes &&
           into.depth <= limits_.maxDepth;
  }

  const unsigned char* data_;
  std::size_t size_;
  const Limits& limits_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t objectsEnd_ = 0;
  std::vector<uint64_t> offsets_;
};

}  // namespace

Node parse(std::string_view bytes, const Limits& limits) {
  Limits bounded = limits;
  // Each expanded limit becomes the smaller of its fixed maximum and its allowance plus
  // expansionPerByte per input byte. With the defaults, a 1000-byte list may expand to 65536 +
  // 16000 nodes and 1048576 + 16000 bytes.
  const uint64_t proportional = saturatingMul(limits.expansionPerByte, bytes.size());
  bounded.maxExpandedNodes = static_cast<std::size_t>(
      std::min<uint64_t>(limits.maxExpandedNodes, saturatingAdd(limits.expandedNodeAllowance, proportional)));
  bounded.maxExpandedBytes = static_cast<std::size_t>(
      std::min<uint64_t>(limits.maxExpandedBytes, saturatingAdd(limits.expandedByteAllowance, proportional)));
  if (!Validator(bytes, bounded).run()) return nullptr;
  // root starts null, so if libplist sets nothing the returned Node is empty.
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return Node(root);
}

std::string write(void* node) {
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(node), &out, &length);
  // A null buffer means nothing was written. The bytes are copied before the buffer is released
  // through libplist's own free function.
  if (!out) return {};
  std::string bytes(out, length);
  plist_to_bin_free(out);
  return bytes;
}

}  // namespace vorlane::platform::plist::binary
