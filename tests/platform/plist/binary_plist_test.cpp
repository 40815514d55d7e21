/*
 * Tests the binary property-list parser with lists built by BplistAssembler. A well-formed dict
 * parses into a libplist node that is read back with plist_* calls. Every case in a table of
 * malformed or oversized lists must make parse return an empty node. patched builds a small valid
 * two-string array and lets a case overwrite single bytes; the other cases assemble bad strings,
 * references or nesting directly. The last test shows that shared references pass under the
 * default Limits but are refused when maxExpandedNodes is lowered below their expanded count.
 */
#include "platform/plist/binary_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>

#include "support/bplist_assembler.h"

namespace vorlane::platform::plist::binary {
namespace {

using testing::BplistAssembler;

TEST(BinaryPlist, ParsesAnAssembledList) {
  BplistAssembler p;
  const size_t top = p.dict({{p.string("answer"), p.integer(42)}, {p.string("list"), p.array({p.boolean(true)})}});
  Node node = parse(p.bytes(top));
  ASSERT_TRUE(node);
  uint64_t answer = 0;
  plist_get_uint_val(plist_dict_get_item(node.get(), "answer"), &answer);
  EXPECT_EQ(answer, 42u);
  EXPECT_EQ(plist_array_get_size(plist_dict_get_item(node.get(), "list")), 1u);
}

// A list whose one object sits at `offset` of a file otherwise well formed.
std::string patched(const std::function<void(std::string&)>& patch) {
  BplistAssembler p;
  std::string b = p.bytes(p.array({p.string("a"), p.string("b")}));
  patch(b);
  return b;
}

// build is deferred, so each case assembles its bytes only when its own test runs.
struct BadList {
  const char* name;
  std::function<std::string()> build;
};

const BadList kBadLists[] = {
    {"wrong magic", [] { return patched([](std::string& b) { b[7] = '1'; }); }},
    {"too short", [] { return std::string("bplist00"); }},
    {"offset table past the end", [] { return patched([](std::string& b) { b[b.size() - 1] = char(0xF0); }); }},
    {"object offset past the table", [] { return patched([](std::string& b) { b[b.size() - 32 - 1] = char(0xFE); }); }},
    {"top object out of range", [] { return patched([](std::string& b) { b[b.size() - 9] = 9; }); }},
    {"zero reference size", [] { return patched([](std::string& b) { b[b.size() - 25] = 0; }); }},
    {"string longer than the file",
     [] {
       BplistAssembler p;
       std::string b = p.bytes(p.array({p.string("abc")}));
       b[8] = char(0x5E);  // the string's marker claims 14 bytes
       return b;
     }},
    {"ascii string with a NUL",
     [] {
       BplistAssembler p;
       return p.bytes(p.array({p.string(std::string_view("a\0b", 3))}));
     }},
    {"utf16 string with U+0000",
     [] {
       BplistAssembler p;
       return p.bytes(p.array({p.utf16(std::u16string_view(u"\u00e9\0x", 3))}));
     }},
    {"reference out of range",
     [] {
       BplistAssembler p;
       const size_t a = p.array({});
       // setRefs replaces the array's references after it is built. Here it points at index 7,
       // which is past the assembled objects; the next case points the array at itself.
       p.setRefs(a, {7});
       return p.bytes(a);
     }},
    {"array containing itself",
     [] {
       BplistAssembler p;
       const size_t a = p.array({});
       p.setRefs(a, {a});
       return p.bytes(a);
     }},
    {"nesting deeper than the limit",
     [] {
       BplistAssembler p;
       size_t inner = p.integer(1);
       // 200 arrays are wrapped one inside the next around a single integer.
       for (int i = 0; i < 200; ++i) inner = p.array({inner});
       return p.bytes(inner);
     }},
    {"shared references that multiply beyond the limit",
     [] {
       BplistAssembler p;
       size_t inner = p.string("leaf");
       // Each of the 40 rounds makes an array that refers to the previous object twice. The leaf
       // is reached through 2^40 paths, though the file holds only 41 objects.
       for (int i = 0; i < 40; ++i) inner = p.array({inner, inner});
       return p.bytes(inner);
     }},
    // About 2 KB that libplist would copy into a million nodes: within the fixed
    // bounds, but out of all proportion to the list's size.
    {"shared array copied far beyond the list's size",
     [] {
       BplistAssembler p;
       // The outer 1000 references to one inner array of 1000 references give 1000 × 1000 =
       // 1,000,000 leaves once expanded.
       const size_t inner = p.array(std::vector<size_t>(1000, p.string("leaf")));
       return p.bytes(p.array(std::vector<size_t>(1000, inner)));
     }},
};

class BinaryPlistRefuses : public ::testing::TestWithParam<BadList> {};

TEST_P(BinaryPlistRefuses, WithoutParsing) { EXPECT_FALSE(parse(GetParam().build())); }

// The test name is built from the case name with every character that is not a letter or digit
// replaced by '_'. For example, "wrong magic" becomes "wrong_magic".
INSTANTIATE_TEST_SUITE_P(Malformed, BinaryPlistRefuses, ::testing::ValuesIn(kBadLists), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(BinaryPlist, SharedReferencesWithinTheLimitsAreAccepted) {
  BplistAssembler p;
  size_t inner = p.string("leaf");
  for (int i = 0; i < 10; ++i) inner = p.array({inner, inner});  // 1024 leaves
  EXPECT_TRUE(parse(p.bytes(inner)));
  Limits tight;
  tight.maxExpandedNodes = 1000;
  // The same bytes expand to 1024 leaves, which already exceeds a limit of 1000, so parsing them
  // fails.
  EXPECT_FALSE(parse(p.bytes(inner), tight));
}

}  // namespace
}  // namespace vorlane::platform::plist::binary
