/*
 * Converts Values to and from NSKeyedArchiver-style archives held in binary property lists.
 * Archiver appends each value to a flat $objects array whose index 0 is the "$null" placeholder,
 * and links containers to their members by UID indices, keeping one entry per distinct string and
 * per class description. finish wraps the array in the $version, $archiver and $top dictionary and
 * writes it out. In the other direction, unarchive parses the bytes under limits derived from the
 * archive limits and checks the top dictionary. An Unarchiver then indexes $objects once and
 * decode follows UIDs recursively from the root, metering work, text bytes, value count, depth and
 * cycles.
 */
#include "platform/plist/keyed_archive.h"

#include <algorithm>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/plist/binary_plist.h"
#include "platform/text.h"

namespace vorlane::platform::plist {

namespace {

constexpr const char* kArchiver = "NSKeyedArchiver";
constexpr uint64_t kVersion = 100000;

// ---------------------------------------------------------------- writing

class Archiver {
 public:
  // Index 0 is taken by the "$null" string, so decode can read UID 0 as "no value", and no real
  // object ever sits there.
  Archiver() : objects_(plist_new_array()) { plist_array_append_item(objects_, plist_new_string("$null")); }
  ~Archiver() {
    if (objects_) plist_free(objects_);
  }

  uint64_t add(const Value& value) {
    if (auto* s = value.get<std::string>()) return addString(*s);
    // Integers go through plist_new_uint after a cast to uint64_t; the reader casts them back to
    // int64_t.
    if (auto* i = value.get<int64_t>()) return append(plist_new_uint(static_cast<uint64_t>(*i)));
    if (auto* d = value.get<double>()) return append(plist_new_real(*d));
    if (auto* b = value.get<bool>()) return append(plist_new_bool(*b ? 1 : 0));
    if (auto* data = value.get<Data>())
      return append(plist_new_data(reinterpret_cast<const char*>(data->data()), data->size()));
    if (auto* date = value.get<Date>()) {
      // A keyed object takes its index before its members or its class entry are appended, so its
      // index is lower than that of any object first added for it.
      const auto [index, node] = appendObject();
      plist_dict_set_item(node, "NS.time", plist_new_real(date->absoluteTime));
      plist_dict_set_item(node, "$class", plist_new_uid(classRef("NSDate", {"NSDate", "NSObject"})));
      return index;
    }
    if (auto* array = value.get<Array>()) {
      const auto [index, node] = appendObject();
      plist_t refs = plist_new_array();
      // Each item is added recursively, and the index it returns becomes a UID in the container's
      // NS.objects.
      for (const Value& item : *array) plist_array_append_item(refs, plist_new_uid(add(item)));
      plist_dict_set_item(node, "NS.objects", refs);
      plist_dict_set_item(node, "$class", plist_new_uid(classRef("NSArray", {"NSArray", "NSObject"})));
      return index;
    }
    // A value that matched none of the types above is read as a Dictionary.
    const Dictionary& dict = *value.get<Dictionary>();
    const auto [index, node] = appendObject();
    plist_t keys = plist_new_array();
    plist_t objects = plist_new_array();
    // All keys are added first and then all values, both in the dictionary's iteration order, so
    // NS.keys[i] pairs with NS.objects[i]. For {a:1, b:2}, strings a and b are archived before
    // values 1 and 2.
    for (const auto& [key, _] : dict) plist_array_append_item(keys, plist_new_uid(addString(key)));
    for (const auto& [_, item] : dict) plist_array_append_item(objects, plist_new_uid(add(item)));
    plist_dict_set_item(node, "NS.keys", keys);
    plist_dict_set_item(node, "NS.objects", objects);
    plist_dict_set_item(node, "$class", plist_new_uid(classRef("NSDictionary", {"NSDictionary", "NSObject"})));
    return index;
  }

  std::string finish(uint64_t root) {
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$version", plist_new_uint(kVersion));
    plist_dict_set_item(top, "$archiver", plist_new_string(kArchiver));
    plist_t topObjects = plist_new_dict();
    plist_dict_set_item(topObjects, "root", plist_new_uid(root));
    plist_dict_set_item(top, "$top", topObjects);
    // The top dictionary takes over the object array. Clearing objects_ keeps the destructor from
    // freeing it a second time.
    plist_dict_set_item(top, "$objects", objects_);
    objects_ = nullptr;
    // The Node frees the whole tree, the object array included, once writing is done.
    binary::Node owned(top);
    return binary::write(owned.get());
  }

 private:
  uint64_t append(plist_t node) {
    plist_array_append_item(objects_, node);
    // The index is the array size after the append, minus one; the first object after $null gets
    // 1.
    return plist_array_get_size(objects_) - 1;
  }
  // A keyed object's dictionary, placed before its members as the archiver does.
  std::pair<uint64_t, plist_t> appendObject() {
    plist_t node = plist_new_dict();
    return {append(node), node};
  }
  // Equal strings are archived once, like the archiver's uniqued strings.
  uint64_t addString(const std::string& s) {
    if (auto it = strings_.find(s); it != strings_.end()) return it->second;
    const uint64_t index = append(plist_new_string(s.c_str()));
    strings_.emplace(s, index);
    return index;
  }
  uint64_t classRef(const std::string& name, std::initializer_list<const char*> hierarchy) {
    // Class entries are cached by name, so every NSArray in one archive points at the same class
    // dictionary.
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    plist_t node = plist_new_dict();
    plist_dict_set_item(node, "$classname", plist_new_string(name.c_str()));
    plist_t chain = plist_new_array();
    for (const char* c : hierarchy) plist_array_append_item(chain, plist_new_string(c));
    plist_dict_set_item(node, "$classes", chain);
    const uint64_t index = append(node);
    classes_.emplace(name, index);
    return index;
  }

  plist_t objects_;
  std::map<std::string, uint64_t> strings_;
  std::map<std::string, uint64_t> classes_;
};

// ---------------------------------------------------------------- reading

std::string stringOf(plist_t node) {
  char* s = nullptr;
  // libplist returns an allocated copy that the caller frees; a null result becomes the empty
  // string.
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

bool isString(plist_t node, const char* text) {
  return node && plist_get_node_type(node) == PLIST_STRING && stringOf(node) == text;
}

enum class Kind : int8_t { Dictionary, Array, String, Data, Date, Unknown };

// Mutable and immutable names map to the same Kind, and every other name is Unknown.
Kind kindOf(const std::string& className) {
  static const std::map<std::string, Kind> known = {
      {"NSDictionary", Kind::Dictionary}, {"NSMutableDictionary", Kind::Dictionary},
      {"NSArray", Kind::Array},           {"NSMutableArray", Kind::Array},
      {"NSString", Kind::String},         {"NSMutableString", Kind::String},
      {"NSData", Kind::Data},             {"NSMutableData", Kind::Data},
      {"NSDate", Kind::Date},
  };
  auto it = known.find(className);
  return it == known.end() ? Kind::Unknown : it->second;
}

// Walks a libplist array item by item. libplist finds an array's n-th item by walking
// the array from its start, so reading by position would make every walk quadratic.
class ArrayCursor {
 public:
  explicit ArrayCursor(plist_t array) : array_(array) { plist_array_new_iter(array, &iter_); }
  ~ArrayCursor() { std::free(iter_); }
  ArrayCursor(const ArrayCursor&) = delete;
  ArrayCursor& operator=(const ArrayCursor&) = delete;
  // The next item, or null after the last.
  plist_t next() {
    plist_t item = nullptr;
    // A null iterator leaves the cursor empty, so next returns null at once.
    if (iter_) plist_array_next_item(array_, iter_, &item);
    return item;
  }

 private:
  plist_t array_;
  plist_array_iter iter_ = nullptr;
};

class Unarchiver {
 public:
  // The work budget is workAllowance plus workPerByte per input byte, saturating. The byte budget
  // adds the same workPerByte per byte to byteAllowance and is capped at maxBytes. For a 1000-byte
  // file and a factor of 16, both budgets grow by 16000.
  Unarchiver(plist_t objects, const KeyedArchive::Limits& limits, std::size_t fileBytes)
      : limits_(limits),
        workLeft_(saturatingAdd(limits.workAllowance, saturatingMul(limits.workPerByte, fileBytes))),
        bytesLeft_(std::min(limits.maxBytes, saturatingAdd(limits.byteAllowance,
                                                           saturatingMul(limits.workPerByte, fileBytes)))) {
    // The object table, indexed once.
    objects_.reserve(plist_array_get_size(objects));
    ArrayCursor cursor(objects);
    while (plist_t item = cursor.next()) objects_.push_back(item);
    // Both side tables are indexed by UID: open_ marks objects on the current decoding path, and
    // classes_ caches the Kind of class entries.
    open_.assign(objects_.size(), false);
    classes_.assign(objects_.size(), kClassNotLooked);
  }

  std::optional<Value> decode(uint64_t uid, std::size_t depth) {
    // The range test comes before the $null test, so every UID, zero included, must index the
    // table.
    if (uid >= objects_.size()) fail("reference out of range");
    if (uid == 0) return std::nullopt;  // "$null"
    if (depth > limits_.maxDepth) fail("nested too deeply");
    // open_ covers only the current path. An object shared by two siblings decodes twice, metered
    // by spend, while an object that reaches itself throws.
    if (open_[uid]) fail("reference cycle");
    spend(1);
    if (++values_ > limits_.maxValues) fail("too many values");
    open_[uid] = true;
    std::optional<Value> out = decodeObject(objects_[uid], depth);
    // Cleared after decoding, so later references to the same object from elsewhere are allowed.
    open_[uid] = false;
    return out;
  }

 private:
  static constexpr int8_t kClassNotLooked = -1;

  static std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
  static std::size_t saturatingMul(std::size_t a, std::size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

  [[noreturn]] static void fail(const std::string& why) { throw KeyedArchive::Error("keyed archive: " + why); }

  // Every object visited and every member looked at costs one unit. Objects that are
  // referred to many times are read again at every reference, so a small file could
  // otherwise ask for work out of all proportion to its size.
  void spend(std::size_t units) {
    // Compared before subtracting, so workLeft_ never wraps below zero.
    if (units > workLeft_) fail("shared references expand far beyond what a file of its size holds");
    workLeft_ -= units;
  }

  // Text that is not UTF-8 (an "ASCII" object with high bytes) is not a string the
  // platform would have read, and could not be written back unchanged.
  std::string text(plist_t node) {
    std::string s = stringOf(node);
    if (!text::isValidUtf8(s)) fail("string is not UTF-8");
    charge(s.size());
    return s;
  }

  void charge(std::size_t bytes) {
    if (bytes > bytesLeft_) fail("too large");
    bytesLeft_ -= bytes;
  }

  // Plain scalars stand for themselves and dictionaries are keyed objects. Any other node type
  // yields no value, and containers then leave it out.
  std::optional<Value> decodeObject(plist_t node, std::size_t depth) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
        return Value(text(node));
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Cast back to int64_t, the reverse of the writer's cast.
        return Value(static_cast<int64_t>(v));
      }
      case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return Value(v);
      }
      case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return Value(v != 0);
      }
      case PLIST_DATA:
        return Value(dataOf(node));
      case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Seconds and microseconds are joined into one double: 10 s and 500000 µs give 10.5.
        return Value(Date{sec + usec / 1e6});
      }
      case PLIST_DICT:
        return decodeKeyed(node, depth);
      default:
        return std::nullopt;  // not an object the archiver writes
    }
  }

  Data dataOf(plist_t node) {
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    // Frees libplist's buffer on every path, including when charge throws.
    std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
    charge(length);
    return Data(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
  }

  uint64_t uidOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_UID) fail("expected a reference");
    uint64_t v = 0;
    plist_get_uid_val(node, &v);
    return v;
  }

  // The class of a keyed object: its own name, else the nearest known class it
  // descends from, as "$classes" lists them. Looked up once per class entry.
  Kind classOf(plist_t object) {
    plist_t ref = plist_dict_get_item(object, "$class");
    if (!ref) return Kind::Unknown;
    const uint64_t uid = uidOf(ref);
    if (uid == 0 || uid >= objects_.size()) fail("class reference out of range");
    // The Kind is cached per class entry, so a shared class dictionary is looked up and charged
    // only once.
    if (classes_[uid] == kClassNotLooked) classes_[uid] = static_cast<int8_t>(lookUpClass(objects_[uid]));
    return static_cast<Kind>(classes_[uid]);
  }

  Kind lookUpClass(plist_t info) {
    if (plist_get_node_type(info) != PLIST_DICT) fail("class entry is not a dictionary");
    // Charges for the members of the class entry, since the lookups below walk them.
    spend(plist_dict_get_size(info));
    plist_t name = plist_dict_get_item(info, "$classname");
    if (name && plist_get_node_type(name) == PLIST_STRING) {
      // The class's own name wins. Otherwise the first known name in $classes decides: a subclass
      // listing NSMutableArray, NSArray and NSObject becomes an Array.
      if (Kind k = kindOf(stringOf(name)); k != Kind::Unknown) return k;
    }
    plist_t chain = plist_dict_get_item(info, "$classes");
    if (chain && plist_get_node_type(chain) == PLIST_ARRAY) {
      ArrayCursor cursor(chain);
      while (plist_t c = cursor.next()) {
        spend(1);
        if (plist_get_node_type(c) != PLIST_STRING) continue;
        if (Kind k = kindOf(stringOf(c)); k != Kind::Unknown) return k;
      }
    }
    return Kind::Unknown;
  }

  plist_t member(plist_t object, const char* key, plist_type type) {
    plist_t node = plist_dict_get_item(object, key);
    if (!node || plist_get_node_type(node) != type) fail(std::string("missing ") + key);
    return node;
  }

  std::optional<Value> decodeKeyed(plist_t object, std::size_t depth) {
    spend(plist_dict_get_size(object));  // each lookup below walks the members
    switch (classOf(object)) {
      case Kind::Dictionary: {
        plist_t keys = member(object, "NS.keys", PLIST_ARRAY);
        plist_t values = member(object, "NS.objects", PLIST_ARRAY);
        // Counts are compared up front, though the loop would still stop at the shorter list.
        if (plist_array_get_size(values) != plist_array_get_size(keys)) fail("keys and objects differ in count");
        Dictionary dict;
        ArrayCursor keyCursor(keys), valueCursor(values);
        for (;;) {
          plist_t keyRef = keyCursor.next();
          plist_t valueRef = valueCursor.next();
          if (!keyRef || !valueRef) break;
          // Key and value are both decoded before either is checked. A pair where either one
          // decodes to nothing ($null or an unknown class) is skipped.
          std::optional<Value> key = decode(uidOf(keyRef), depth + 1);
          std::optional<Value> value = decode(uidOf(valueRef), depth + 1);
          if (!key || !value) continue;  // a member of a class we do not read
          const std::string* text = key->get<std::string>();
          if (!text) fail("dictionary key is not a string");
          dict.emplace(*text, std::move(*value));
        }
        return Value(std::move(dict));
      }
      case Kind::Array: {
        ArrayCursor items(member(object, "NS.objects", PLIST_ARRAY));
        Array array;
        while (plist_t ref = items.next()) {
          // Items that decode to nothing are left out, so the result may be shorter than
          // NS.objects.
          if (auto v = decode(uidOf(ref), depth + 1)) array.push_back(std::move(*v));
        }
        return Value(std::move(array));
      }
      case Kind::String:
        return Value(text(member(object, "NS.string", PLIST_STRING)));
      case Kind::Data: {
        plist_t data = plist_dict_get_item(object, "NS.data");
        // NS.data holds either the bytes themselves or a UID pointing at a data object; UID 0, the
        // $null entry, is refused.
        if (data && plist_get_node_type(data) == PLIST_UID) {
          const uint64_t uid = uidOf(data);
          if (uid == 0 || uid >= objects_.size()) fail("data reference out of range");
          data = objects_[uid];
        }
        if (!data || plist_get_node_type(data) != PLIST_DATA) fail("missing NS.data");
        return Value(dataOf(data));
      }
      case Kind::Date: {
        plist_t time = plist_dict_get_item(object, "NS.time");
        if (time && plist_get_node_type(time) == PLIST_REAL) {
          double v = 0;
          plist_get_real_val(time, &v);
          return Value(Date{v});
        }
        // Integer times are accepted too, converted through int64_t into seconds.
        if (time && plist_get_node_type(time) == PLIST_UINT) {
          uint64_t v = 0;
          plist_get_uint_val(time, &v);
          return Value(Date{static_cast<double>(static_cast<int64_t>(v))});
        }
        fail("missing NS.time");
      }
      // Objects of classes that kindOf does not know decode to no value rather than to an error.
      case Kind::Unknown:
        return std::nullopt;
    }
    return std::nullopt;
  }

  const KeyedArchive::Limits& limits_;
  std::vector<plist_t> objects_;
  std::vector<bool> open_;
  std::vector<int8_t> classes_;  // the Kind of each class entry, once looked up
  std::size_t values_ = 0;
  std::size_t workLeft_;
  std::size_t bytesLeft_;
};

}  // namespace

namespace {
// The property list keeps texts NUL-terminated: such a text would come back cut short.
bool holdsNulText(const Value& value) {
  // Recurses through arrays and dictionaries, and checks dictionary keys as well as values.
  auto hasNul = [](const std::string& t) { return t.find('\0') != std::string::npos; };
  if (auto* s = value.get<std::string>()) return hasNul(*s);
  if (auto* a = value.get<Array>())
    return std::any_of(a->begin(), a->end(), [](const Value& v) { return holdsNulText(v); });
  if (auto* d = value.get<Dictionary>())
    return std::any_of(d->begin(), d->end(), [&](const auto& kv) { return hasNul(kv.first) || holdsNulText(kv.second); });
  return false;
}
}  // namespace

std::string KeyedArchive::archive(const Value& root) {
  // Checked before archiving starts, so a rejected value produces no partial archive.
  if (holdsNulText(root)) throw Error("text holds a NUL character");
  Archiver archiver;
  const uint64_t rootRef = archiver.add(root);
  return archiver.finish(rootRef);
}

std::optional<Value> KeyedArchive::unarchive(std::string_view bytes, const Limits& limits) {
  binary::Limits plistLimits;
  // Beside each archived object the list holds the reference to it and, for keyed
  // objects, their member arrays: a few list objects per archived one.
  plistLimits.maxObjects = limits.maxObjects > SIZE_MAX / 4 ? SIZE_MAX : limits.maxObjects * 4;
  // The list's expansion per byte uses the same factor as the archive's work per byte.
  plistLimits.expansionPerByte = limits.workPerByte;
  // Archives are flat: objects nest only their member arrays inside their own dictionary.
  plistLimits.maxDepth = 8;
  binary::Node top = binary::parse(bytes, plistLimits);
  if (!top) throw Error("not a binary property list");
  plist_t root = top.get();
  // The top must be a dictionary naming NSKeyedArchiver, with a non-empty $objects array no longer
  // than maxObjects and a $top dictionary whose root is a UID.
  if (plist_get_node_type(root) != PLIST_DICT) throw Error("keyed archive: top is not a dictionary");
  if (!isString(plist_dict_get_item(root, "$archiver"), kArchiver)) throw Error("keyed archive: unknown archiver");
  plist_t objects = plist_dict_get_item(root, "$objects");
  plist_t topObjects = plist_dict_get_item(root, "$top");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) == 0)
    throw Error("keyed archive: missing $objects");
  if (plist_array_get_size(objects) > limits.maxObjects) throw Error("keyed archive: too many objects");
  if (!topObjects || plist_get_node_type(topObjects) != PLIST_DICT) throw Error("keyed archive: missing $top");
  plist_t rootRef = plist_dict_get_item(topObjects, "root");
  if (!rootRef || plist_get_node_type(rootRef) != PLIST_UID) throw Error("keyed archive: missing root");
  uint64_t uid = 0;
  plist_get_uid_val(rootRef, &uid);
  // The Unarchiver keeps pointers into the parsed tree, which top owns only until this function
  // returns, so decoding has to finish here.
  Unarchiver unarchiver(objects, limits, bytes.size());
  // A root UID of 0, or a root of an unknown class, yields an empty optional rather than an error.
  return unarchiver.decode(uid, 0);
}

}  // namespace vorlane::platform::plist
