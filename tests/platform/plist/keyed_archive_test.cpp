#include "platform/plist/keyed_archive.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/plist/binary_plist.h"
#include "support/bplist_assembler.h"

namespace vorlane::platform::plist {
namespace {

using testing::ArchiveAssembler;

// An archive laid out the way the platform's archiver writes a plug-in state: a
// mutable dictionary whose members use every class the reader knows.
TEST(KeyedArchiveReading, ReadsEveryKnownClassFromAnAssembledArchive) {
  ArchiveAssembler a;
  // The root's index is reserved first and filled at the end, once every member's index is known.
  const uint64_t root = a.reserve();
  // Each class entry lists its own name followed by its ancestors; the hierarchy test below uses
  // the same layout.
  const uint64_t mutableDict = a.cls("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"});
  const uint64_t nsArray = a.cls("NSArray", {"NSArray", "NSObject"});
  const uint64_t mutableString = a.cls("NSMutableString", {"NSMutableString", "NSString", "NSObject"});
  const uint64_t mutableData = a.cls("NSMutableData", {"NSMutableData", "NSData", "NSObject"});
  const uint64_t date = a.cls("NSDate", {"NSDate", "NSObject"});
  // A class the reader does not know: its member is expected to be dropped, not refused.
  const uint64_t foreign = a.cls("WTPresetThing", {"WTPresetThing", "NSObject"});

  std::vector<uint64_t> keys, values;
  // Keeps keys and values as parallel lists of object indices. Each key becomes a new string
  // object, while each value must already be an index, so the lists stay the same length for
  // NS.keys and NS.objects.
  auto member = [&](std::string_view key, uint64_t value) {
    keys.push_back(a.string(key));
    values.push_back(value);
  };
  member("name", a.string("Sunday pad"));
  // Stored as a UTF-16 string but expected back as UTF-8, so the reader must convert it.
  member("utf16", a.add(a.p.utf16(u"Érable ♪")));
  // A keyed string object with its text under NS.string, not an inline string; the reader has to
  // unwrap it.
  member("mutable", a.add(a.keyed(mutableString, {{a.p.string("NS.string"), a.p.string("edited")}})));
  member("version", a.integer(3));
  // 2^40 does not fit in four bytes, so it takes a wider integer encoding than 3 does.
  member("big", a.integer(int64_t{1} << 40));
  // A negative integer, which must come back signed.
  member("negative", a.integer(-7));
  member("gain", a.add(a.p.real(-6.5)));
  member("on", a.add(a.p.boolean(true)));
  member("off", a.add(a.p.boolean(false)));
  // The explicit length 3 keeps the leading zero byte; otherwise the std::string would be empty.
  member("jucePluginState", a.add(a.p.data(std::string("\x00\x01\xFF", 3))));
  member("blob", a.add(a.keyed(mutableData, {{a.p.string("NS.data"), a.p.data("xyz")}})));
  // The date's time is a real under NS.time, and it must come back as a Date, not as a bare
  // number.
  member("when", a.add(a.keyed(date, {{a.p.string("NS.time"), a.p.real(1234.5)}})));
  member("list", a.array(nsArray, {a.integer(1), a.string("two")}));
  member("nested", a.dictionary(mutableDict, {a.string("inner")}, {a.integer(9)}));
  member("foreign", a.add(a.keyed(foreign, {{a.p.string("x"), a.p.integer(1)}})));
  // Index 0 is the archive's $null entry, so this member refers to nothing and is expected to be
  // dropped.
  member("nothing", 0);
  // NS.keys and NS.objects hold UID references into the object table, and the two arrays pair up
  // by position.
  a.fill(root, a.keyed(mutableDict, {{a.p.string("NS.keys"), a.p.array(a.uids(keys))},
                                     {a.p.string("NS.objects"), a.p.array(a.uids(values))}}));

  // bytes writes out the whole object table with root as the archive's root reference.
  std::optional<Value> read = KeyedArchive::unarchive(a.bytes(root));
  ASSERT_TRUE(read);
  const Dictionary expected{
      {"name", "Sunday pad"},
      {"utf16", "\xC3\x89rable \xE2\x99\xAA"},
      {"mutable", "edited"},
      {"version", 3},
      {"big", int64_t{1} << 40},
      {"negative", int64_t{-7}},
      {"gain", -6.5},
      {"on", true},
      {"off", false},
      {"jucePluginState", Data{0x00, 0x01, 0xFF}},
      {"blob", Data{'x', 'y', 'z'}},
      {"when", Date{1234.5}},
      {"list", Array{1, "two"}},
      {"nested", Dictionary{{"inner", 9}}},
      // "foreign" (an unknown class) and "nothing" ($null) are left out.
  };
  // Comparing whole Values checks the members that were read and also that the two dropped ones
  // are absent.
  EXPECT_EQ(*read, Value(expected));
}

// Archives written by another writer (Python's plistlib), kept as the fuzzer's seeds.
std::string seed(const char* name) {
  // The seed is found through __FILE__, relative to this source file, so the result does not
  // depend on the working directory.
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  std::ifstream in(here / "../../../fuzz/corpus/keyed_archive" / name, std::ios::binary);
  // A missing file reads as an empty string. The empty case below shows unarchive throws on that,
  // so a missing seed fails the test and cannot pass unnoticed.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeyedArchiveReading, ReadsArchivesFromAnotherWriter) {
  EXPECT_EQ(KeyedArchive::unarchive(seed("state_dictionary.plist")),
            Value(Dictionary{{"jucePluginState", Data{0, 1, 2, 'b', 'i', 'n', 'a', 'r', 'y', ' ', 's', 't', 'a', 't', 'e'}},
                             {"version", 3},
                             {"name", "Sunday pad"},
                             {"gain", -6.5},
                             {"nested", Dictionary{{"on", true}}}}));
  EXPECT_EQ(KeyedArchive::unarchive(seed("members.plist")),
            Value(Dictionary{{"text", "edited"},
                             {"blob", Data{'x', 'y', 'z'}},
                             {"when", Date{1234.5}},
                             {"list", Array{1, "two"}}}));
  // The result is an empty Dictionary, not none. So the root here is a known dictionary whose
  // foreign-class member is dropped; compare the unknown-root case below.
  EXPECT_EQ(KeyedArchive::unarchive(seed("foreign_class.plist")), Value(Dictionary{}));
}

TEST(KeyedArchiveReading, FallsBackToTheNearestKnownClassInTheHierarchy) {
  ArchiveAssembler a;
  // VendorDictionary is unknown, but the next name in its hierarchy is NSMutableDictionary, so the
  // object is read as a dictionary.
  const uint64_t sub = a.cls("VendorDictionary", {"VendorDictionary", "NSMutableDictionary", "NSDictionary", "NSObject"});
  const uint64_t root = a.dictionary(sub, {a.string("k")}, {a.string("v")});
  EXPECT_EQ(KeyedArchive::unarchive(a.bytes(root)), Value(Dictionary{{"k", "v"}}));
}

TEST(KeyedArchiveReading, SharedObjectsAreReadAtEveryReference) {
  ArchiveAssembler a;
  const uint64_t dict = a.cls("NSDictionary", {"NSDictionary", "NSObject"});
  const uint64_t shared = a.string("same");
  // One string object serves as both key and value, so visiting the same index twice must not
  // count as a cycle.
  const uint64_t inner = a.dictionary(dict, {shared}, {shared});
  // Both root entries refer to the same inner object, and each must be read in full.
  const uint64_t root = a.dictionary(dict, {a.string("a"), a.string("b")}, {inner, inner});
  const Value innerValue = Dictionary{{"same", "same"}};
  EXPECT_EQ(KeyedArchive::unarchive(a.bytes(root)), Value(Dictionary{{"a", innerValue}, {"b", innerValue}}));
}

TEST(KeyedArchiveReading, UnknownOrNullRootReadsAsNone) {
  ArchiveAssembler a;
  const uint64_t foreign = a.cls("AUPresetThing", {"AUPresetThing", "NSObject"});
  // A root of an unknown class reads as nullopt rather than throwing.
  const uint64_t root = a.add(a.keyed(foreign, {}));
  EXPECT_EQ(KeyedArchive::unarchive(a.bytes(root)), std::nullopt);
  ArchiveAssembler b;
  // Root index 0 is the $null entry, which also reads as none rather than as an error.
  EXPECT_EQ(KeyedArchive::unarchive(b.bytes(0)), std::nullopt);
}

// Each case builds one malformed archive; the reader must refuse it with an error
// (and, under the sanitizers, without touching memory it should not).
struct BadArchive {
  // Also names the generated test, once the characters gtest does not allow are replaced.
  const char* name;
  // Called inside the test body, so each archive is built only when its own case runs.
  std::function<std::string()> build;
};

// Adds an NSDictionary class, lets body add objects and return a root index, then writes the
// archive with that root. body may return any index, including one out of range.
std::string withDictionary(const std::function<uint64_t(ArchiveAssembler&, uint64_t dictClass)>& body) {
  ArchiveAssembler a;
  const uint64_t dict = a.cls("NSDictionary", {"NSDictionary", "NSObject"});
  return a.bytes(body(a, dict));
}

const BadArchive kBadArchives[] = {
    {"empty", [] { return std::string(); }},
    {"text", [] { return std::string("<?xml version=\"1.0\"?><plist><dict/></plist>"); }},
    {"truncated",
     [] {
       std::string b = withDictionary([](ArchiveAssembler& a, uint64_t d) { return a.dictionary(d, {}, {}); });
       // Cutting the last five bytes damages the binary plist trailer, which holds the table
       // offsets.
       return b.substr(0, b.size() - 5);
     }},
    {"other archiver",
     [] {
       ArchiveAssembler a;
       // A well-formed dictionary, but $archiver names another archiver, so the reader must check
       // that field.
       const uint64_t d = a.cls("NSDictionary", {"NSDictionary"});
       return a.bytes(a.dictionary(d, {}, {}), "NSArchiver");
     }},
    {"top is an array",
     [] {
       // A valid binary plist whose top object is an array instead of the archive's dictionary.
       testing::BplistAssembler p;
       return p.bytes(p.array({p.string("$null")}));
     }},
    {"root reference out of range", [] { return withDictionary([](ArchiveAssembler&, uint64_t) { return 200; }); }},
    {"member reference out of range",
     [] { return withDictionary([](ArchiveAssembler& a, uint64_t d) { return a.dictionary(d, {a.string("k")}, {99}); }); }},
    {"class reference out of range",
     [] { return withDictionary([](ArchiveAssembler& a, uint64_t) { return a.add(a.keyed(77, {})); }); }},
    {"dictionary refers to itself",
     [] {
       return withDictionary([](ArchiveAssembler& a, uint64_t d) {
         // Reserving the root lets its own NS.objects refer to it, a one-step cycle the reader
         // must catch instead of recursing forever.
         const uint64_t root = a.reserve();
         a.fill(root, a.keyed(d, {{a.p.string("NS.keys"), a.p.array(a.uids({a.string("me")}))},
                                  {a.p.string("NS.objects"), a.p.array(a.uids({root}))}}));
         return root;
       });
     }},
    {"cycle through two arrays",
     [] {
       ArchiveAssembler a;
       const uint64_t arr = a.cls("NSArray", {"NSArray"});
       // first is reserved so that second can point to it; filling first with a reference to
       // second then closes a loop across two objects.
       const uint64_t first = a.reserve();
       const uint64_t second = a.array(arr, {first});
       a.fill(first, a.keyed(arr, {{a.p.string("NS.objects"), a.p.array(a.uids({second}))}}));
       return a.bytes(first);
     }},
    {"keys and objects of different counts",
     [] {
       return withDictionary(
           [](ArchiveAssembler& a, uint64_t d) { return a.dictionary(d, {a.string("a"), a.string("b")}, {a.integer(1)}); });
     }},
    {"dictionary key that is a number",
     [] { return withDictionary([](ArchiveAssembler& a, uint64_t d) { return a.dictionary(d, {a.integer(4)}, {a.integer(1)}); }); }},
    {"dictionary without NS.objects",
     [] {
       return withDictionary([](ArchiveAssembler& a, uint64_t d) {
         // NS.keys is present but NS.objects is not.
         return a.add(a.keyed(d, {{a.p.string("NS.keys"), a.p.array({})}}));
       });
     }},
    {"member that is not a reference",
     [] {
       return withDictionary([](ArchiveAssembler& a, uint64_t d) {
         // Members are written inline instead of as UID references, and this must be refused.
         return a.add(a.keyed(d, {{a.p.string("NS.keys"), a.p.array({a.p.string("inline")})},
                                  {a.p.string("NS.objects"), a.p.array({a.p.integer(1)})}}));
       });
     }},
    {"ascii string with high bytes",
     [] { return withDictionary([](ArchiveAssembler& a, uint64_t d) { return a.dictionary(d, {a.string("k\x99")}, {a.integer(1)}); }); }},
    {"string object without NS.string",
     [] {
       ArchiveAssembler a;
       // A string class whose object has no NS.string member.
       const uint64_t s = a.cls("NSMutableString", {"NSMutableString", "NSString"});
       return a.bytes(a.add(a.keyed(s, {})));
     }},
    {"nesting deeper than the limit",
     [] {
       ArchiveAssembler a;
       const uint64_t arr = a.cls("NSArray", {"NSArray"});
       uint64_t inner = a.integer(1);
       // 300 arrays, each holding the one before: there is no cycle, only depth beyond what the
       // reader accepts.
       for (int i = 0; i < 300; ++i) inner = a.array(arr, {inner});
       return a.bytes(inner);
     }},
    // A few kilobytes whose reading would visit a million objects: within the fixed
    // bounds, but out of all proportion to the archive's size.
    {"an array of references to one array of a thousand references",
     [] {
       ArchiveAssembler a;
       const uint64_t arr = a.cls("NSArray", {"NSArray", "NSObject"});
       // Only two array objects, yet reading both in full visits 1000 × 1000 integer references.
       const uint64_t inner = a.array(arr, std::vector<uint64_t>(1000, a.integer(7)));
       return a.bytes(a.array(arr, std::vector<uint64_t>(1000, inner)));
     }},
    {"shared references that multiply beyond the limit",
     [] {
       ArchiveAssembler a;
       const uint64_t arr = a.cls("NSArray", {"NSArray"});
       // Each level refers twice to the level below, so the values to read double at every step
       // while the archive grows by one small array per level.
       uint64_t inner = a.string("leaf");
       for (int i = 0; i < 40; ++i) inner = a.array(arr, {inner, inner});  // 2^40 leaves
       return a.bytes(inner);
     }},
};

class KeyedArchiveRefuses : public ::testing::TestWithParam<BadArchive> {};

TEST_P(KeyedArchiveRefuses, WithAnError) {
  const std::string bytes = GetParam().build();
  // Only KeyedArchive::Error passes; a returned value, another exception type or a crash fails the
  // case.
  EXPECT_THROW(KeyedArchive::unarchive(bytes), KeyedArchive::Error);
}

INSTANTIATE_TEST_SUITE_P(Malformed, KeyedArchiveRefuses, ::testing::ValuesIn(kBadArchives),
                         [](const auto& info) {
                           // gtest parameter names take only letters, digits and underscores, so
                           // spaces such as those in "other archiver" become underscores.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The writer's layout, checked through libplist rather than our own reader.
TEST(KeyedArchiveWriting, LaysOutTheArchiverGraph) {
  // Parsed with libplist rather than our reader, so a layout error shared by our writer and reader
  // cannot hide here.
  const std::string bytes = KeyedArchive::archive(Dictionary{{"k", "v"}});
  plist_t top = nullptr;
  // top starts null and stays null if parsing fails, which the next assertion catches.
  plist_from_bin(bytes.data(), uint32_t(bytes.size()), &top);
  ASSERT_NE(top, nullptr);
  // The nodes fetched below all point into top's tree; only the strings copied out by text are
  // freed one by one.
  binary::Node owned(top);
  auto text = [](plist_t n) {
    char* s = nullptr;
    // plist_get_string_val hands back an allocated copy for the caller to free; a non-string node
    // leaves s null, which reads as empty.
    plist_get_string_val(n, &s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
  };
  auto uid = [](plist_t n) {
    uint64_t v = 0;
    plist_get_uid_val(n, &v);
    return v;
  };
  EXPECT_EQ(text(plist_dict_get_item(top, "$archiver")), "NSKeyedArchiver");
  uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(top, "$version"), &version);
  // 100000 is the $version that keyed archives carry.
  EXPECT_EQ(version, 100000u);
  plist_t objects = plist_dict_get_item(top, "$objects");
  EXPECT_EQ(text(plist_array_get_item(objects, 0)), "$null");
  // $top's root is a UID into $objects; the root object's $class is another UID, pointing at the
  // entry that holds $classname.
  const uint64_t root = uid(plist_dict_get_item(plist_dict_get_item(top, "$top"), "root"));
  plist_t rootObject = plist_array_get_item(objects, uint32_t(root));
  plist_t cls = plist_array_get_item(objects, uint32_t(uid(plist_dict_get_item(rootObject, "$class"))));
  EXPECT_EQ(text(plist_dict_get_item(cls, "$classname")), "NSDictionary");
  plist_t keys = plist_dict_get_item(rootObject, "NS.keys");
  plist_t values = plist_dict_get_item(rootObject, "NS.objects");
  // An assertion, because the checks below index the first key and value.
  ASSERT_EQ(plist_array_get_size(keys), 1u);
  EXPECT_EQ(text(plist_array_get_item(objects, uint32_t(uid(plist_array_get_item(keys, 0))))), "k");
  EXPECT_EQ(text(plist_array_get_item(objects, uint32_t(uid(plist_array_get_item(values, 0))))), "v");
}

// What the archiver writes reads back whole, however large, within the limits that
// keep crafted files in proportion: a real state is made of many small objects that
// share their keys.
TEST(KeyedArchiveReading, LargeArchivesOfSharedKeysReadBackWhole) {
  Array presets;
  // 4000 dictionaries share the same three keys and use only 50 distinct names. The reader must
  // accept this size, unlike the crafted cases above.
  for (int i = 0; i < 4000; ++i)
    presets.push_back(Dictionary{{"index", i}, {"name", "preset " + std::to_string(i % 50)}, {"gain", -0.5 * i}});
  Array numbers;
  // Cycles through an integer, a real and true: i = 3 gives 3, i = 4 gives 1.0 and i = 5 gives
  // true.
  for (int i = 0; i < 30000; ++i) numbers.push_back(i % 3 == 0 ? Value(i) : i % 3 == 1 ? Value(0.25 * i) : Value(true));
  const Value state = Dictionary{{"presets", presets}, {"numbers", numbers}};
  EXPECT_EQ(KeyedArchive::unarchive(KeyedArchive::archive(state)), state);
}

TEST(KeyedArchiveWriting, RefusesTextItCouldOnlyCutShort) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero byte; a plain "a\0b" would shrink to "a" when it becomes
  // a std::string.
  const Dictionary inValue{{"name", Value("a\0b"s)}};
  const Dictionary inKey{{"a\0b"s, Value(1)}};
  EXPECT_THROW(KeyedArchive::archive(inValue), KeyedArchive::Error);
  EXPECT_THROW(KeyedArchive::archive(inKey), KeyedArchive::Error);
}

TEST(KeyedArchiveWriting, RoundTripsEveryValueKind) {
  // Covers the empty string, a negative integer, a 2^62 integer, a negative Date and empty nested
  // containers.
  const Value state = Dictionary{
      {"name", "Tune"},          {"empty", ""},
      {"count", int64_t{-42}},   {"huge", int64_t{1} << 62},
      {"ratio", 0.125},          {"flag", true},
      {"blob", Data{0, 1, 2, 255}}, {"when", Date{-3600.25}},
      {"list", Array{1, "one", Array{}, Dictionary{}}},
      {"nested", Dictionary{{"deeper", Dictionary{{"x", false}}}}},
  };
  EXPECT_EQ(KeyedArchive::unarchive(KeyedArchive::archive(state)), state);
}

}  // namespace
}  // namespace vorlane::platform::plist
