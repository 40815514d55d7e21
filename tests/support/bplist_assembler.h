/*
 * Builds binary property lists as a flat vector of objects, where each object's index is its
 * reference number. Scalars are encoded at once into raw bytes. Arrays and dicts keep only
 * reference lists, so setRefs can rewire them later into cycles. bytes() lays out the header, the
 * objects in insertion order, an offset table and a trailer. ArchiveAssembler sits on top of it:
 * it keeps its own `$objects` list, whose positions are UIDs. On each bytes() call it wraps that
 * list in the archiver's top-level dict.
 */
#pragma once

// Assembles binary property lists byte by byte, and keyed archives on top of them,
// without going through the code under test or libplist's writer. Malformed lists
// (bad offsets, cycles) can be made on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::testing {

class BplistAssembler {
 public:
  // Each builder returns the new object's index, which other containers use as its reference; 0x50
  // marks an ASCII string.
  size_t string(std::string_view ascii) { return raw(withCount(0x50, ascii.size()) + std::string(ascii)); }
  // UTF-16 text is written big-endian, two bytes per code unit, and the count is in code units,
  // not bytes.
  size_t utf16(std::u16string_view text) {
    std::string out = withCount(0x60, text.size());
    for (char16_t c : text) {
      out.push_back(char(c >> 8));
      out.push_back(char(c & 0xFF));
    }
    return raw(out);
  }
  // The smallest width that fits is used, and the low nibble gives the width as a power of two:
  // 300 becomes 0x11 0x01 0x2C. Negative values take eight bytes in two's complement.
  size_t integer(int64_t v) {
    if (v >= 0 && v <= 0xFF) return raw(std::string{char(0x10)} + be(uint64_t(v), 1));
    if (v >= 0 && v <= 0xFFFF) return raw(std::string{char(0x11)} + be(uint64_t(v), 2));
    if (v >= 0 && v <= 0xFFFFFFFFll) return raw(std::string{char(0x12)} + be(uint64_t(v), 4));
    return raw(std::string{char(0x13)} + be(uint64_t(v), 8));
  }
  size_t real(double v) {
    uint64_t bits;
    // The IEEE bits are copied unchanged and written big-endian behind marker 0x23.
    std::memcpy(&bits, &v, 8);
    return raw(std::string{char(0x23)} + be(bits, 8));
  }
  size_t boolean(bool v) { return raw(std::string{char(v ? 0x09 : 0x08)}); }
  size_t data(std::string_view bytes) { return raw(withCount(0x40, bytes.size()) + std::string(bytes)); }
  // The low nibble is the byte count minus one, so 0x83 carries four bytes.
  size_t uid(uint64_t v) {
    if (v <= 0xFF) return raw(std::string{char(0x80)} + be(v, 1));
    if (v <= 0xFFFF) return raw(std::string{char(0x81)} + be(v, 2));
    return raw(std::string{char(0x83)} + be(v, 4));
  }
  size_t array(std::vector<size_t> refs) { return container(0xA0, std::move(refs)); }
  // Dict references are stored as all keys followed by all values, in that order.
  size_t dict(const std::vector<std::pair<size_t, size_t>>& members) {
    std::vector<size_t> refs;
    for (auto& m : members) refs.push_back(m.first);
    for (auto& m : members) refs.push_back(m.second);
    Object o{0xD0, {}, std::move(refs)};
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
  }
  // Replaces an object's references (to make cycles).
  void setRefs(size_t index, std::vector<size_t> refs) { objects_[index].refs = std::move(refs); }
  size_t count() const { return objects_.size(); }

  std::string bytes(size_t top) const {
    // The reference width follows the object count: 300 objects need two-byte references.
    const unsigned refSize = objects_.size() <= 0xFF ? 1 : objects_.size() <= 0xFFFF ? 2 : 4;
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      if (o.marker == 0) {
        out += o.raw;
        continue;
      }
      // A dict's count is its number of pairs, half of its stored references.
      const size_t n = o.marker == 0xD0 ? o.refs.size() / 2 : o.refs.size();
      out += withCount(o.marker, n);
      // References are written as given, with no range check, so out-of-range or cyclic ones reach
      // the output unchanged.
      for (size_t r : o.refs) out += be(r, refSize);
    }
    const uint64_t tableOffset = out.size();
    // Every object offset is below the table's own offset, so sizing by that offset covers them
    // all.
    const unsigned offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
    for (uint64_t off : offsets) out += be(off, offsetSize);
    // The 32-byte trailer: six zero bytes, the two widths, then object count, top object and table
    // offset as 8-byte big-endian values.
    out += std::string(6, '\0');
    out.push_back(char(offsetSize));
    out.push_back(char(refSize));
    out += be(objects_.size(), 8) + be(top, 8) + be(tableOffset, 8);
    return out;
  }

 private:
  struct Object {
    unsigned marker = 0;  // 0: `raw` holds the encoded object
    std::string raw;
    std::vector<size_t> refs;
  };
  size_t raw(std::string encoded) {
    objects_.push_back({0, std::move(encoded), {}});
    return objects_.size() - 1;
  }
  size_t container(unsigned marker, std::vector<size_t> refs) {
    objects_.push_back({marker, {}, std::move(refs)});
    return objects_.size() - 1;
  }
  static std::string be(uint64_t v, unsigned n) {
    std::string out(n, '\0');
    for (unsigned i = 0; i < n; ++i) out[n - 1 - i] = char((v >> (8 * i)) & 0xFF);
    return out;
  }
  static std::string withCount(unsigned marker, size_t n) {
    // Counts below 15 fit in the marker's low nibble. Larger ones set the nibble to 0x0F and
    // follow it with an integer object: 20 gives marker|0x0F, 0x10, 0x14.
    if (n < 15) return std::string{char(marker | n)};
    std::string out{char(marker | 0x0F)};
    if (n <= 0xFF) return out + char(0x10) + be(n, 1);
    if (n <= 0xFFFF) return out + char(0x11) + be(n, 2);
    return out + char(0x12) + be(n, 4);
  }

  std::vector<Object> objects_;
};

// A keyed archive assembled object by object: `$objects` entries are addressed by
// their UID, "$null" is UID 0.
class ArchiveAssembler {
 public:
  // The first plist object is "$null" at index 0, and it becomes UID 0.
  ArchiveAssembler() { objects_.push_back(p.string("$null")); }

  BplistAssembler p;

  uint64_t add(size_t plistObject) {
    objects_.push_back(plistObject);
    return objects_.size() - 1;
  }
  // The placeholder points at the "$null" object until fill() replaces it, which lets an object
  // refer to one built later.
  uint64_t reserve() { return add(0); }
  void fill(uint64_t uid, size_t plistObject) { objects_[uid] = plistObject; }

  uint64_t string(std::string_view s) { return add(p.string(s)); }
  uint64_t integer(int64_t v) { return add(p.integer(v)); }
  // A class entry maps "$classname" to the name and "$classes" to the hierarchy strings, in the
  // order given.
  uint64_t cls(std::string_view name, const std::vector<std::string_view>& hierarchy) {
    std::vector<size_t> names;
    for (auto h : hierarchy) names.push_back(p.string(h));
    return add(p.dict({{p.string("$classname"), p.string(name)}, {p.string("$classes"), p.array(names)}}));
  }
  std::vector<size_t> uids(const std::vector<uint64_t>& refs) {
    std::vector<size_t> out;
    for (uint64_t r : refs) out.push_back(p.uid(r));
    return out;
  }
  // An object dictionary {members..., "$class": classRef}.
  size_t keyed(uint64_t classRef, std::vector<std::pair<size_t, size_t>> members) {
    members.push_back({p.string("$class"), p.uid(classRef)});
    return p.dict(members);
  }
  // Keys and values pair by position, so both vectors must be the same length.
  uint64_t dictionary(uint64_t classRef, const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
    return add(keyed(classRef, {{p.string("NS.keys"), p.array(uids(keys))},
                                {p.string("NS.objects"), p.array(uids(values))}}));
  }
  uint64_t array(uint64_t classRef, const std::vector<uint64_t>& items) {
    return add(keyed(classRef, {{p.string("NS.objects"), p.array(uids(items))}}));
  }

  // Each call appends a fresh top dict and its strings to `p`, so the result wraps whatever
  // objects exist at that moment.
  std::string bytes(uint64_t root, std::string_view archiver = "NSKeyedArchiver") {
    const size_t top = p.dict({{p.string("$version"), p.integer(100000)},
                               {p.string("$archiver"), p.string(archiver)},
                               {p.string("$top"), p.dict({{p.string("root"), p.uid(root)}})},
                               {p.string("$objects"), p.array(objects_)}});
    return p.bytes(top);
  }

 private:
  std::vector<size_t> objects_;
};

}  // namespace vorlane::testing
