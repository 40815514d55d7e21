#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vorlane::json {

using Json = nlohmann::json;

// A stored value that is present but not of the expected type (or out of range).
struct DecodeError : std::runtime_error {
  explicit DecodeError(const std::string& message, std::string key = {}, std::size_t byte = 0)
      : std::runtime_error(message), key(std::move(key)), byte(byte) {}
  std::string key;       // the member whose value did not fit, when one is to blame
  std::size_t byte = 0;  // for text that is no JSON: how far the parser read (from 1)
};

// The member `key` of an object, or nullptr when it is absent or null.
const Json* member(const Json& object, std::string_view key);

// Each reader throws DecodeError naming `what` when the value does not fit.
void requireObject(const Json& value, std::string_view what);
void requireArray(const Json& value, std::string_view what);
std::string readString(const Json& value, std::string_view what);
bool readBool(const Json& value, std::string_view what);
// Any JSON number without a fractional part that fits the range (3 and 3.0 alike).
int64_t readInteger(const Json& value, int64_t min, int64_t max, std::string_view what);
int readInt(const Json& value, std::string_view what);
// The full signed 64-bit range: the stored integers whose range is judged where they are used.
int64_t readInt64(const Json& value, std::string_view what);
uint32_t readUInt32(const Json& value, std::string_view what);
// Any JSON number whose magnitude fits a 32-bit float (so never inf or NaN).
float readFloat(const Json& value, std::string_view what);
// Any JSON number, as a double.
double readDouble(const Json& value, std::string_view what);

// A float as the JSON number that reads back as the same float, written in its
// shortest form (0.1f is stored as 0.1, not 0.10000000149011612). NaN and
// infinities, which only an in-memory edit can produce, are written as null.
Json floatValue(float value);

// Parses bytes as JSON; a discarded value (is_discarded()) when they are not JSON.
Json parseOrDiscarded(std::string_view bytes);
// The same for bytes from outside: nesting arrays and objects more than `maxDepth`
// deep also counts as not JSON, and the parse stops there, so that nothing that later
// walks the value level by level (a copy, a comparison) can exhaust the stack.
Json parseOrDiscarded(std::string_view bytes, size_t maxDepth);

}  // namespace vorlane::json
