/*
 * Typed readers over nlohmann JSON values that turn a wrong type or an out-of-range number into a
 * DecodeError naming the member, plus helpers that write floats in short form and parse bytes
 * without throwing. readInt, readInt64 and readUInt32 all pass through readInteger, which accepts
 * unsigned, signed and whole floating-point values alike. The depth-bounded parse first runs
 * DepthLimit as a SAX pass that only counts nesting, and builds the value in a second parse only
 * when that pass completes.
 */
#include "model/json_reading.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vorlane::json {
namespace {

// Reads a document without building it, counting how deep its arrays and objects
// nest, and stops at the first level past the limit (or at the first error).
class DepthLimit final : public nlohmann::json_sax<Json> {
 public:
  explicit DepthLimit(size_t maxDepth) : maxDepth_(maxDepth) {}

  // Scalars and keys never change the depth, so they only let the parse go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  // Returning false makes sax_parse return false, so malformed text and over-deep text end the
  // same way.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The depth counts the container being opened: with maxDepth 2, [[1]] passes and [[[1]]] stops
  // at the third '['.
  bool enter() { return ++depth_ <= maxDepth_; }
  bool leave() {
    --depth_;
    return true;
  }

  const size_t maxDepth_;
  size_t depth_ = 0;
};

// The message reads, for example, "meterHz: expected an integer", and `what` is also stored as the
// blamed key.
[[noreturn]] void fail(std::string_view what, std::string_view expected) {
  throw DecodeError(std::string(what) + ": expected " + std::string(expected), std::string(what));
}

}  // namespace

// A stored null counts as absent, so callers keep their default for it just as for a missing
// member.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) fail(what, "an object");
}

void requireArray(const Json& value, std::string_view what) {
  if (!value.is_array()) fail(what, "an array");
}

std::string readString(const Json& value, std::string_view what) {
  if (!value.is_string()) fail(what, "a string");
  return value.get<std::string>();
}

bool readBool(const Json& value, std::string_view what) {
  if (!value.is_boolean()) fail(what, "a boolean");
  return value.get<bool>();
}

// nlohmann reports a non-negative integer as unsigned and also answers is_number_integer for it,
// so testing unsigned first keeps values above the int64 maximum from wrapping in get<int64_t>.
// Only the upper bound is checked there, since every caller's minimum is at most zero.
int64_t readInteger(const Json& value, int64_t min, int64_t max, std::string_view what) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(max)) fail(what, "an integer in range");
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < min || v > max) fail(what, "an integer in range");
    return v;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 passes as 3, while 3.5 fails here.
    if (!std::isfinite(d) || std::trunc(d) != d) fail(what, "an integer");
    // max + 1 is a power of two, exact as a double (max itself may round up to it).
    if (d < static_cast<double>(min) || d >= static_cast<double>(max) + 1.0) fail(what, "an integer in range");
    return static_cast<int64_t>(d);
  }
  // Reached for strings, booleans, null, arrays and objects.
  fail(what, "an integer");
}

int readInt(const Json& value, std::string_view what) {
  return static_cast<int>(
      readInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), what));
}

int64_t readInt64(const Json& value, std::string_view what) {
  return readInteger(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), what);
}

uint32_t readUInt32(const Json& value, std::string_view what) {
  // readInteger has already held the value to 0..UINT32_MAX, so the cast keeps it exactly.
  return static_cast<uint32_t>(readInteger(value, 0, std::numeric_limits<uint32_t>::max(), what));
}

float readFloat(const Json& value, std::string_view what) {
  if (!value.is_number()) fail(what, "a number");
  const double d = value.get<double>();
  // For example 1e39 fails, being above FLT_MAX (about 3.4e38), though it is a finite double.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) fail(what, "a number that fits a float");
  return static_cast<float>(d);
}

double readDouble(const Json& value, std::string_view what) {
  if (!value.is_number()) fail(what, "a number");
  // No range check: any JSON number is taken as the parser produced it.
  return value.get<double>();
}

// to_chars gives the shortest digits that read back as the same float; strtod then gives the
// double nearest that text, which the JSON writer prints in the same short form, so 0.1f becomes
// 0.1.
Json floatValue(float value) {
  if (!std::isfinite(value)) return Json(static_cast<double>(value));  // written as null
  char text[64];
  // One byte is held back for the terminator written after the digits.
  const auto r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  return Json(std::strtod(text, nullptr));
}

Json parseOrDiscarded(std::string_view bytes) {
  // With exceptions off, the parser returns a discarded value instead of throwing on bad input.
  return Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

Json parseOrDiscarded(std::string_view bytes, size_t maxDepth) {
  // The counting pass builds nothing, so a document it gives up on costs no memory.
  DepthLimit limit(maxDepth);
  // sax_parse returns false both on a syntax error and when enter() refuses a level.
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &limit)) return Json(Json::value_t::discarded);
  return parseOrDiscarded(bytes);
}

}  // namespace vorlane::json
